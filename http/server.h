// The HTTP/1.1 listener. Every connection gets its own thread, so a handler may block for minutes
// (a full library scan runs inside its request) without holding up anybody else. There are no read,
// write or idle time limits: a transcode streams for as long as its client reads.
//
// Each request carries a cancel handle that fires as soon as the client hangs up, also while the
// handler is busy elsewhere and not writing; child processes and outgoing calls watch it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/router.h"

namespace http {

class hangupWatcher;

class server {
public:
    ~server();

    /// Binds "host:port" (an empty host means every interface, port 0 any free port).
    static std::expected<std::unique_ptr<server>, std::string> listen(std::string_view address);

    /// The bound port.
    unsigned short port() const;

    /// Accepts and serves connections until accepting fails; gives the reason.
    std::string serve(handlerFunc handler);

private:
    server();
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<hangupWatcher> watcher_;
};

/// Splits "host:port" (IPv6 hosts in brackets); error text when malformed.
std::expected<std::pair<std::string, unsigned short>, std::string> splitHostPort(std::string_view address);

/// Opens, binds and starts `acceptor` listening on "host:port" as server::listen does (an empty
/// host: every interface, IPv4 and IPv6); the error text names the address and the failing step.
std::expected<void, std::string> bindListener(boost::asio::ip::tcp::acceptor& acceptor, std::string_view address);

/// "ip:port" of a connected socket's peer (IPv4-mapped addresses as plain IPv4, IPv6 in
/// brackets); "" when the socket has no peer any more.
std::string peerAddress(const boost::asio::ip::tcp::socket& socket);

/// Accepts connections on `acceptor` (Nagle's delay off) and hands each to `onConnection`, until
/// accepting fails for a reason other than a passing shortage; gives that reason.
std::string acceptConnections(boost::asio::ip::tcp::acceptor& acceptor,
                              const std::function<void(boost::asio::ip::tcp::socket)>& onConnection);

}  // namespace http
