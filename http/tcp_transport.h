// Plain TCP under one connection: blocking writes and zero-copy file sends.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/transport.h"

namespace http {

class tcpTransport final : public transport {
public:
    explicit tcpTransport(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
    bool writeAll(std::span<const boost::asio::const_buffer> buffers, bool more = false) override;
    bool sendFile(int fd, std::int64_t offset, std::int64_t count) override;
    int nativeHandle() const override { return socket_.native_handle(); }

private:
    boost::asio::ip::tcp::socket& socket_;
};

/// Copies file bytes through a buffer, for transports that cannot hand a file to the kernel.
/// Reads in fixed-size chunks; false on a read or write failure.
bool copyFileRange(transport& out, int fd, std::int64_t offset, std::int64_t count);

}  // namespace http
