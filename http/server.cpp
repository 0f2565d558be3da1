/*
 * Runs the plain HTTP listener. listen parses and binds the address through bindListener, creates
 * the shared hangupWatcher and returns the server. serve then blocks in acceptConnections and
 * starts one detached thread per accepted socket; each thread runs serveConnection over a
 * tcpTransport and closes the socket when it returns. bindListener, peerAddress and
 * acceptConnections are free functions over a bare acceptor or socket, and the TLS listener calls
 * them too. Every connection thread holds its own shared_ptr copies of the handler and the
 * watcher, so both stay alive while any connection does.
 */
#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <charconv>
#include <thread>

#include "http/session.h"
#include "http/tcp_transport.h"

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;

// Splits at the last colon and strips one pair of brackets from the host. For example, "[::1]:443"
// gives "::1" and 443, ":8080" gives an empty host and 8080, and an unbracketed "::1:80" gives
// "::1" and 80.
std::expected<std::pair<std::string, unsigned short>, std::string> splitHostPort(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("listen tcp " + std::string(address) + ": missing port in address");
    std::string_view host = address.substr(0, colon);
    std::string_view port = address.substr(colon + 1);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars must consume the whole port, so "host:", "host:80x", a sign or "host:70000" fail.
    // Port 0 passes through, and binding it lets the system choose.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
        return std::unexpected("listen tcp " + std::string(address) + ": invalid port");
    }
    return std::pair{std::string(host), static_cast<unsigned short>(value)};
}

// io_ is declared before acceptor_, so it already exists when the acceptor is built on it.
server::server() : acceptor_(io_) {}
server::~server() = default;

std::expected<void, std::string> bindListener(tcp::acceptor& acceptor, std::string_view address) {
    auto hostPort = splitHostPort(address);
    if (!hostPort) return std::unexpected(hostPort.error());
    auto [host, port] = *hostPort;

    boost::system::error_code ec;
    tcp::endpoint endpoint;
    if (host.empty()) {
        endpoint = tcp::endpoint(tcp::v6(), port);  // dual-stack: IPv4 clients arrive mapped
    } else {
        // A literal IP is used as it stands. Any other host is resolved, and only the first result
        // is bound.
        auto ip = asio::ip::make_address(host, ec);
        if (ec) {
            tcp::resolver resolver(acceptor.get_executor());
            auto results = resolver.resolve(host, std::to_string(port), ec);
            if (ec || results.empty()) return std::unexpected("listen tcp " + std::string(address) + ": " + ec.message());
            endpoint = results.begin()->endpoint();
        } else {
            endpoint = tcp::endpoint(ip, port);
        }
    }
    auto fail = [&](const char* step) {
        return std::unexpected("listen tcp " + std::string(address) + ": " + step + ": " + ec.message());
    };
    acceptor.open(endpoint.protocol(), ec);
    if (ec && host.empty()) {  // no IPv6 on this machine
        endpoint = tcp::endpoint(tcp::v4(), port);
        acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) return fail("socket");
    // With v6_only off, the wildcard IPv6 socket also takes IPv4 clients. This is done only for an
    // empty host; a named IPv6 address keeps the system default.
    if (endpoint.protocol() == tcp::v6() && host.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    // Lets a restarted server bind a port whose earlier connections still linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return fail("bind");
    // Asks for the largest backlog the system allows.
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    return {};
}

std::expected<std::unique_ptr<server>, std::string> server::listen(std::string_view address) {
    // make_unique cannot reach the private constructor, hence new.
    std::unique_ptr<server> s(new server());
    if (auto bound = bindListener(s->acceptor_, address); !bound) return std::unexpected(bound.error());
    // The watcher is created only after binding succeeded, so a failed listen never starts one.
    s->watcher_ = std::make_shared<hangupWatcher>();
    return s;
}

// After binding port 0, this reports the port the system picked.
unsigned short server::port() const {
    boost::system::error_code ec;
    return acceptor_.local_endpoint(ec).port();
}

std::string peerAddress(const tcp::socket& socket) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    // A connection reset right after accept may already have no peer.
    if (ec) return "";
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    std::string host = address.to_string();
    if (address.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(peer.port());
}

std::string acceptConnections(tcp::acceptor& acceptor, const std::function<void(tcp::socket)>& onConnection) {
    for (;;) {
        tcp::socket socket(acceptor.get_executor());
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        if (ec) {
            // Running out of descriptors is passing; anything else ends the listener.
            if (ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system ||
                ec == boost::system::errc::connection_aborted || ec == boost::system::errc::interrupted) {
                // The short pause keeps a descriptor shortage from spinning the loop while other
                // connections close and free descriptors.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Any other error ends the loop; its text is what serve returns.
            return "accept: " + ec.message();
        }
        // This is best effort: if the option fails, the connection is still served.
        socket.set_option(tcp::no_delay(true), ec);
        onConnection(std::move(socket));
    }
}

std::string server::serve(handlerFunc handler) {
    // The handler moves into a shared_ptr, so every detached thread shares one copy that can
    // outlive this call.
    auto shared = std::make_shared<handlerFunc>(std::move(handler));
    // Capturing by reference is enough here, because acceptConnections calls this lambda only
    // while serve is running.
    return acceptConnections(acceptor_, [&](tcp::socket socket) {
        // The thread takes the socket by move and copies of both shared_ptrs. It is mutable so the
        // captured socket can be used and closed.
        std::thread([socket = std::move(socket), shared, watcher = watcher_]() mutable {
            tcpTransport out(socket);
            serveConnection(socket, out, peerAddress(socket), *shared, *watcher);
            boost::system::error_code ignored;
            // Shuts down and closes the socket once serveConnection returns, for any reason;
            // errors here no longer matter.
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }).detach();
    });
}

}  // namespace http
