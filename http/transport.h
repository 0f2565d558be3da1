// The byte pipe under one HTTP connection: plain TCP, or TLS for the remote gateway. Responses
// write through it; the connection's reader owns the read side.
#pragma once

#include <boost/asio/buffer.hpp>

#include <cstdint>
#include <span>

namespace http {

class transport {
public:
    virtual ~transport() = default;
    /// Writes every byte of the buffers; false once the peer is gone or the write failed.
    /// `more` says that body bytes follow at once, so the transport may hold these back to send
    /// them in the same packet.
    virtual bool writeAll(std::span<const boost::asio::const_buffer> buffers, bool more = false) = 0;
    /// Sends `count` bytes of the open file `fd` from `offset`; false on failure.
    /// Plain TCP uses sendfile; other transports read and write.
    virtual bool sendFile(int fd, std::int64_t offset, std::int64_t count) = 0;
    /// The socket's descriptor, watched for the peer hanging up.
    virtual int nativeHandle() const = 0;
};

}  // namespace http
