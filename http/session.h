// One HTTP/1.1 connection: read a request head, hand the request to the handler with a cancel
// handle tied to the client, complete the reply, and go on while the connection stays alive.
// Written once for any blocking stream, plain TCP or TLS.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <exception>
#include <string>

#include "http/hangup_watcher.h"
#include "http/reply.h"
#include "http/router.h"
#include "http/transport.h"
#include "http/target.h"
#include "text/log.h"

namespace http {

/// Largest request head accepted, and what is read of a body nobody asked for before giving up
/// on the connection.
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;
inline constexpr std::size_t kDrainBodyBytes = 256 << 10;
/// What one read takes in while a connection with head limits waits for its next request.
inline constexpr std::size_t kIdleReadBytes = 16 << 10;

/// Time limits on reading request heads, for listeners open to the internet. The connection
/// calls these around every head it reads; whoever implements them ends the connection (so that
/// its blocking read fails) when a limit passes. Bodies and replies are never limited.
class headLimits {
public:
    virtual ~headLimits() = default;
    /// A kept-alive connection starts waiting for the first byte of its next request.
    virtual void awaitingRequest() = 0;
    /// A request head is being read (its first bytes are in, or it is the connection's first).
    virtual void readingHead() = 0;
    /// The head is complete: no limit applies while the handler runs.
    virtual void headRead() = 0;
};

/// Serves requests on `stream` until the client closes, the reply asks for a close or a read
/// fails. `limits` may be null: the plain listener waits for requests without any limit.
template <class Stream>
void serveConnection(Stream& stream, transport& out, const std::string& remoteAddr, const handlerFunc& handler,
                     hangupWatcher& watcher, headLimits* limits = nullptr) {
    boost::beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        if (limits) {
            if (!first && buffer.size() == 0) {
                // Wait for the next request under the idle limit; its head then gets the head limit.
                limits->awaitingRequest();
                boost::system::error_code idleEc;
                std::size_t got = stream.read_some(buffer.prepare(kIdleReadBytes), idleEc);
                if (idleEc) return;
                buffer.commit(got);
            }
            limits->readingHead();
        }
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(kMaxHeaderBytes);
        parser.body_limit(boost::none);
        boost::system::error_code ec;
        bhttp::read_header(stream, buffer, parser, ec);
        if (limits && !ec) limits->headRead();
        if (ec) {
            if (ec != bhttp::error::end_of_stream && buffer.size() > 0) {
                std::string reply = ec == bhttp::error::header_limit
                                        ? "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                                          "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"
                                        : "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                          "Connection: close\r\n\r\n400 Bad Request";
                std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer(reply)};
                out.writeAll(b);
            }
            return;
        }

        const auto& head = parser.get();
        request req;
        req.method = std::string(head.method_string());
        req.target = std::string(head.target());
        req.version = head.version();
        req.remoteAddr = remoteAddr;
        for (const auto& field : head) req.headers.insert(field.name_string(), field.value());
        if (!splitTarget(req)) {
            std::string reply =
                "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
                "400 Bad Request";
            std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer(reply)};
            out.writeAll(b);
            return;
        }

        bool expectContinue = false;
        if (auto it = head.find(bhttp::field::expect); it != head.end()) {
            expectContinue = boost::beast::iequals(it->value(), "100-continue");
        }
        bool bodyBroken = false;
        req.bodyReader = [&](std::size_t limit) -> std::expected<std::string, bodyError> {
            if (parser.is_done()) return std::string(parser.get().body());
            if (expectContinue) {
                expectContinue = false;
                std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25)};
                out.writeAll(b);
            }
            parser.body_limit(limit + 1);
            boost::system::error_code bodyEc;
            bhttp::read(stream, buffer, parser, bodyEc);
            if (bodyEc) {
                bodyBroken = true;
                return std::unexpected(bodyEc == bhttp::error::body_limit ? bodyError::tooLarge : bodyError::readFailed);
            }
            return std::string(parser.get().body());
        };

        platform::cancelSource cancel;
        req.cancel = cancel.get_token();
        watcher.watch(out.nativeHandle(), cancel);
        response w(out, req);
        try {
            handler(w, req);
        } catch (const std::exception& e) {
            text::logf("http: %s %s: %s", req.method.c_str(), req.rawPath.c_str(), e.what());
            if (!w.headerSent()) {
                writeError(w, 500, e.what());
            } else {
                w.closeAfter();
            }
        }
        w.finish();
        watcher.unwatch(out.nativeHandle());

        if (!w.keepAlive() || bodyBroken || cancel.stop_requested()) return;
        if (!parser.is_done()) {
            // Read past a body the handler did not want, unless it is too large to bother.
            parser.body_limit(kDrainBodyBytes);
            boost::system::error_code drainEc;
            bhttp::read(stream, buffer, parser, drainEc);
            if (drainEc) return;
        }
    }
}

}  // namespace http
