// The response writer handed to every handler. It follows the usual server-side contract:
// headers can be changed until the first body byte goes out; small bodies are buffered so their
// length is sent and their type can be detected; larger or flushed bodies are streamed with chunked
// transfer encoding unless the handler declared a Content-Length.
#pragma once

#include <boost/beast/http/fields.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/transport.h"

namespace http {

class response {
public:
    response(transport& out, const request& req);
    response(const response&) = delete;
    response& operator=(const response&) = delete;

    /// Headers still to be sent; changes after the header went out have no effect.
    bhttp::fields& header() { return header_; }
    /// Sets the status code; only the first call counts. Writing without it means 200.
    void writeHeader(unsigned status);
    /// Appends body bytes. A HEAD request discards them. False once the client is gone.
    bool write(std::string_view data);
    /// Sends `count` bytes of an open file from `offset` as body bytes (zero-copy on plain TCP).
    bool sendFile(int fd, std::int64_t offset, std::int64_t count);
    /// Sends the header and everything buffered now, for replies that stream.
    bool flush();
    /// Completes the reply after the handler returned; called by the connection.
    void finish();

    /// The status sent or to be sent (200 when the handler never set one).
    unsigned status() const { return status_ == 0 ? 200 : status_; }
    bool headerSent() const { return committed_; }
    /// A write failed: the client went away or the connection broke.
    bool failed() const { return failed_; }
    /// Whether the connection may carry another request after this reply.
    bool keepAlive() const { return !close_; }
    /// Asks for the connection to be closed after this reply.
    void closeAfter() { close_ = true; }
    /// Body bytes the handler wrote (for HEAD: would have written).
    std::int64_t bodyBytes() const { return bodyBytes_; }

private:
    bool commit(bool handlerDone, bool fileFollows = false);
    bool sendBody(std::string_view data);
    bool bodyAllowed() const;

    transport& out_;
    const request& req_;
    bhttp::fields header_;
    unsigned status_ = 0;
    bool committed_ = false;
    bool chunked_ = false;
    bool failed_ = false;
    bool close_ = false;
    bool headOnly_ = false;
    std::int64_t declaredLength_ = -1;
    std::int64_t bodyBytes_ = 0;
    std::int64_t sentBytes_ = 0;
    std::string buffer_;
};

}  // namespace http
