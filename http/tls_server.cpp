// The TLS listener: certificate loading, the accept loop and one thread per connection.
#include "http/tls_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include <thread>

#include "http/hangup_watcher.h"
#include "http/read_deadlines.h"
#include "http/server.h"
#include "http/session.h"
#include "http/tcp_transport.h"

namespace http {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

namespace {

using tlsStream = ssl::stream<tcp::socket>;

/// How long a closing connection waits for the peer's close_notify after sending its own.
constexpr auto kCloseWait = std::chrono::seconds(5);

/// Buffers up to this size are joined before writing: every TLS write is one record, and a
/// chunked reply would otherwise send three records per chunk.
constexpr std::size_t kJoinBytes = 16 << 10;

/// Writes through TLS; file bytes are read and encrypted, as the kernel cannot send them.
class tlsTransport final : public transport {
public:
    // Caches the socket's descriptor. serveConnection registers the connection with the hangup
    // watcher through nativeHandle.
    explicit tlsTransport(tlsStream& stream) : stream_(stream), fd_(stream.next_layer().native_handle()) {}

    // `more` changes nothing here: whatever is written goes out as TLS records at once.
    bool writeAll(std::span<const asio::const_buffer> buffers, bool /*more*/ = false) override {
        // Gathers consecutive small buffers so they go out as one TLS record. For example, a
        // chunk's size line, 5 data bytes and CRLF make one 10-byte write instead of three
        // records.
        std::string joined;
        for (const auto& b : buffers) {
            if (joined.size() + b.size() <= kJoinBytes) {
                joined.append(static_cast<const char*>(b.data()), b.size());
                continue;
            }
            // The next buffer would overflow the join, so what is gathered goes out first and byte
            // order is kept. With 10 KiB then 12 KiB, the first is written alone and the second
            // starts a new join.
            if (!writeOne(asio::buffer(joined))) return false;
            joined.clear();
            // A buffer larger than kJoinBytes, such as a 100 KiB file chunk, is written as it
            // stands, without copying.
            if (b.size() > kJoinBytes) {
                if (!writeOne(b)) return false;
            } else {
                joined.append(static_cast<const char*>(b.data()), b.size());
            }
        }
        // Flushes the last gathered bytes; an empty join writes nothing.
        return joined.empty() || writeOne(asio::buffer(joined));
    }
    bool sendFile(int fd, std::int64_t offset, std::int64_t count) override {
        // The kernel cannot encrypt, so file bytes are read into a buffer and come back through
        // writeAll. Chunks larger than kJoinBytes then go straight to writeOne.
        return copyFileRange(*this, fd, offset, count);
    }
    int nativeHandle() const override { return fd_; }

private:
    // asio::write keeps writing until the whole buffer has passed through the TLS stream or an
    // error occurs.
    bool writeOne(asio::const_buffer b) {
        boost::system::error_code ec;
        asio::write(stream_, b, ec);
        return !ec;
    }
    tlsStream& stream_;
    int fd_;
};

/// The head and idle limits of one connection, enforced by shutting its socket down.
class connectionLimits final : public headLimits {
public:
    // Each hook arms or clears a deadline on this connection's descriptor. The idle timeout
    // applies while waiting for the next request, the header timeout while a head is read, and
    // nothing while the handler runs.
    connectionLimits(readDeadlines& deadlines, int fd, const tlsOptions& options)
        : deadlines_(deadlines), fd_(fd), header_(options.headerTimeout), idle_(options.idleTimeout) {}
    void awaitingRequest() override { deadlines_.arm(fd_, idle_); }
    void readingHead() override { deadlines_.arm(fd_, header_); }
    void headRead() override { deadlines_.disarm(fd_); }

private:
    readDeadlines& deadlines_;
    int fd_;
    std::chrono::milliseconds header_;
    std::chrono::milliseconds idle_;
};

// Builds the context that all connection threads share. It requires TLS 1.2 at least, loads the
// certificate chain and the PEM key, and checks that the key belongs to the certificate. Each
// error names the file or the failing check.
std::expected<std::shared_ptr<ssl::context>, std::string> loadContext(const tlsOptions& options) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::system::error_code ec;
    context->use_certificate_chain_file(options.certificateFile, ec);
    if (ec) return std::unexpected("tls: certificate " + options.certificateFile + ": " + ec.message());
    context->use_private_key_file(options.keyFile, ssl::context::pem, ec);
    if (ec) return std::unexpected("tls: private key " + options.keyFile + ": " + ec.message());
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        return std::unexpected("tls: the private key does not match the certificate");
    }
    return context;
}

}  // namespace

tlsServer::tlsServer(tlsOptions options) : options_(std::move(options)), acceptor_(io_) {}
tlsServer::~tlsServer() = default;

std::expected<std::unique_ptr<tlsServer>, std::string> tlsServer::listen(std::string_view address,
                                                                         const tlsOptions& options) {
    auto context = loadContext(options);
    if (!context) return std::unexpected(context.error());
    // Certificates load before binding, so a bad certificate or key fails without opening a
    // socket.
    std::unique_ptr<tlsServer> s(new tlsServer(options));
    if (auto bound = bindListener(s->acceptor_, address); !bound) return std::unexpected(bound.error());
    // The context, watcher and deadlines are set only after binding succeeded.
    s->tls_ = std::move(*context);
    s->watcher_ = std::make_shared<hangupWatcher>();
    s->deadlines_ = std::make_shared<readDeadlines>();
    return s;
}

unsigned short tlsServer::port() const {
    boost::system::error_code ec;
    return acceptor_.local_endpoint(ec).port();
}

// Uses the same accept loop as the plain server. Each thread holds shared_ptr copies of the
// context, watcher and deadlines, and its own copy of the options.
std::string tlsServer::serve(handlerFunc handler) {
    auto shared = std::make_shared<handlerFunc>(std::move(handler));
    return acceptConnections(acceptor_, [&](tcp::socket socket) {
        std::thread([socket = std::move(socket), shared, tls = tls_, watcher = watcher_, deadlines = deadlines_,
                     options = options_]() mutable {
            // The peer address and descriptor are taken now, because the socket is moved into the
            // TLS stream on the next lines.
            std::string peer = peerAddress(socket);
            int fd = socket.native_handle();
            tlsStream stream(std::move(socket), *tls);
            connectionLimits limits(*deadlines, fd, options);
            limits.readingHead();  // the handshake counts towards the first head
            boost::system::error_code handshakeEc;
            // A client that stalls during the handshake runs into the header deadline armed above.
            // That deadline shuts the socket down, which makes this call fail.
            stream.handshake(ssl::stream_base::server, handshakeEc);
            if (!handshakeEc) {
                tlsTransport out(stream);
                serveConnection(stream, out, peer, *shared, *watcher, &limits);
                // TLS shutdown sends close_notify and waits for the peer's. kCloseWait bounds that
                // wait, so a silent peer cannot hold the thread.
                deadlines->arm(fd, kCloseWait);
                boost::system::error_code ignored;
                stream.shutdown(ignored);
            }
            // Clears whatever deadline is still armed before the descriptor closes. This includes
            // the header deadline left over when the handshake failed.
            deadlines->disarm(fd);
            boost::system::error_code ignored;
            // Closes the TCP socket underneath the stream on every path, whether or not the
            // handshake succeeded.
            stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
            stream.next_layer().close(ignored);
        }).detach();
    });
}

}  // namespace http
