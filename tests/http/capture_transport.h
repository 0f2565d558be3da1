// An in-memory transport for responder tests: keeps every byte a response writes (file ranges
// included) so a test can parse the reply as a client would.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "http/transport.h"
#include "testing/raw_http.h"

namespace httptest {

class captureTransport final : public http::transport {
public:
    bool writeAll(std::span<const boost::asio::const_buffer> buffers, bool = false) override {
        for (const auto& b : buffers) wire.append(static_cast<const char*>(b.data()), b.size());
        return true;
    }
    // Reads the range with pread, as a TLS transport would, so the file offset is never used.
    bool sendFile(int fd, std::int64_t offset, std::int64_t count) override {
        std::string chunk(static_cast<std::size_t>(count), '\0');
        std::size_t got = 0;
        while (got < chunk.size()) {
            auto n = ::pread(fd, chunk.data() + got, chunk.size() - got, static_cast<off_t>(offset) + got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        wire += chunk;
        ++sendFileCalls;
        return true;
    }
    int nativeHandle() const override { return -1; }

    std::string wire;
    int sendFileCalls = 0;
};

/// A request with a method, a path and header lines.
inline http::request makeRequest(std::string method, std::string path,
                                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    http::request r;
    r.method = std::move(method);
    r.path = path;
    r.rawPath = path;
    r.target = std::move(path);
    for (const auto& [name, value] : headers) r.headers.insert(name, value);
    return r;
}

/// A reply as a client reads it, plus the bytes that followed the header on the wire.
struct captured {
    testing_support::rawReply reply;
    std::string wireBody;
    int sendFileCalls = 0;
};

/// Runs `handler(response&)` for `r` on a capture transport, finishes the response and parses it.
template <class Handler>
captured capture(const http::request& r, Handler&& handler) {
    captureTransport out;
    {
        http::response w(out, r);
        handler(w);
        w.finish();
    }
    captured result{testing_support::parseReply(out.wire, r.method == "HEAD"), {}, out.sendFileCalls};
    auto headEnd = out.wire.find("\r\n\r\n");
    if (headEnd != std::string::npos) result.wireBody = out.wire.substr(headEnd + 4);
    return result;
}

}  // namespace httptest
