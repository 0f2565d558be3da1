// The TLS flavour of the HTTP/1.1 listener, for the remote-access gateway. Connections get a
// thread each and are served by the same session code as the plain listener, with the hang-up
// watcher and cancel handles. Unlike the plain listener it faces the internet, so the handshake and
// each request head must arrive within a head limit and a kept-alive connection may sit idle only
// for an idle limit; there is no overall limit, so long streams are never cut.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/router.h"

namespace http {

class hangupWatcher;
class readDeadlines;

/// Certificate, key and time limits of a TLS listener.
struct tlsOptions {
    std::string certificateFile;  ///< PEM certificate (chain)
    std::string keyFile;          ///< PEM private key
    /// From accepting (or from the first byte of a later request) to the end of the head.
    std::chrono::milliseconds headerTimeout{10000};
    /// How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{120000};
};

class tlsServer {
public:
    ~tlsServer();

    /// Loads the certificate and key (TLS 1.2 or later) and binds "host:port" (an empty host
    /// means every interface); error text when either fails.
    static std::expected<std::unique_ptr<tlsServer>, std::string> listen(std::string_view address,
                                                                         const tlsOptions& options);

    /// The bound port.
    unsigned short port() const;

    /// Accepts and serves connections until accepting fails; gives the reason.
    std::string serve(handlerFunc handler);

private:
    explicit tlsServer(tlsOptions options);
    tlsOptions options_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::shared_ptr<hangupWatcher> watcher_;
    std::shared_ptr<readDeadlines> deadlines_;
};

}  // namespace http
