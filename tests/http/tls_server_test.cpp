// The TLS listener: replies and file bytes through TLS, the head and idle limits, no limit on a
// long reply, and cancel on hang-up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <thread>

#include "http/reply.h"
#include "http/tls_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

/// A throw-away self-signed P-256 certificate and key in `dir`.
void writeTestCertificate(const std::filesystem::path& dir) {
    // Makes a fresh P-256 key and a certificate signed with that same key, with the issuer name
    // set to the subject name. The certificate is valid from 60 seconds in the past, so it already
    // holds at handshake time, until an hour ahead.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    FILE* out = std::fopen((dir / "cert.pem").c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen((dir / "key.pem").c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

/// One client connection over TLS that speaks HTTP/1.1 with keep-alive.
class tlsClient {
public:
    // The client context sets no peer verification, so the handshake accepts the self-signed
    // certificate. TCP connect and TLS handshake both finish in the constructor, so a new object
    // is ready for requests.
    explicit tlsClient(unsigned short port) : stream_(io_, context_) {
        stream_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream_.handshake(ssl::stream_base::client);
    }
    void send(const std::string& target) {
        bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
        req.set(bhttp::field::host, "localhost");
        bhttp::write(stream_, req);
    }
    // Gives the error through ec instead of throwing, so callers can see a closed connection.
    bhttp::response<bhttp::string_body> receive(boost::system::error_code& ec) {
        bhttp::response<bhttp::string_body> res;
        // buffer_ is a member because bytes read past one response must stay for the next read on
        // the same kept-alive connection.
        bhttp::read(stream_, buffer_, res, ec);
        return res;
    }
    // Records a test failure on a read error but still returns the partial response, so the
    // caller's own checks also run.
    bhttp::response<bhttp::string_body> get(const std::string& target) {
        send(target);
        boost::system::error_code ec;
        auto res = receive(ec);
        EXPECT_FALSE(ec) << ec.message();
        return res;
    }
    // Sends bytes through TLS with no HTTP framing, so a test can leave a request head unfinished.
    void writeRaw(const std::string& text) { asio::write(stream_, asio::buffer(text)); }
    ssl::stream<tcp::socket>& stream() { return stream_; }

private:
    // Members are built in declaration order, so io_ and context_ must come before stream_, which
    // is built from both.
    asio::io_context io_;
    ssl::context context_{ssl::context::tls_client};
    ssl::stream<tcp::socket> stream_;
    boost::beast::flat_buffer buffer_;
};

/// Seconds until the peer ends the connection, reading and discarding whatever arrives.
double secondsUntilClosed(int fd) {
    auto started = std::chrono::steady_clock::now();
    char buffer[4096];
    // recv gives 0 on an orderly close and -1 on an error such as a reset; either ends the wait.
    // Any bytes that still arrive, TLS records included, are thrown away.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

class tlsServerTest : public ::testing::Test {
protected:
    // Defaults of 10s for the head and 120s idle are far above any test's run time, so only tests
    // that pass smaller limits can hit them. Listening on port 0 lets the system pick a free port,
    // and port() then reads the real one back.
    void start(http::handlerFunc handler, std::chrono::milliseconds header = 10s, std::chrono::milliseconds idle = 120s) {
        writeTestCertificate(dir.path());
        http::tlsOptions options;
        options.certificateFile = (dir.path() / "cert.pem").string();
        options.keyFile = (dir.path() / "key.pem").string();
        options.headerTimeout = header;
        options.idleTimeout = idle;
        auto listener = http::tlsServer::listen("127.0.0.1:0", options);
        ASSERT_TRUE(listener.has_value()) << listener.error();
        // A listener has no way to stop: it serves on its own thread for the rest of the program.
        http::tlsServer* srv = listener->release();
        port = srv->port();
        std::thread([srv, handler] { srv->serve(handler); }).detach();
    }
    testing_support::tempDir dir{"sorvane-tls"};
    unsigned short port = 0;
};

TEST_F(tlsServerTest, repliesAndFileRangesOnOneKeptAliveConnection) {
    std::string content;
    // 3 MiB plus 7 bytes of a repeating a-to-z pattern, so a byte from the wrong offset shows up
    // as a wrong letter.
    for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) content += static_cast<char>('a' + i % 26);
    auto file = dir.write("movie.bin", content);
    start([file](http::response& w, http::request& r) {
        if (r.path == "/file") {
            int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            // Content-Length is set by hand to the count sendFile sends: 3145728 bytes from offset
            // 5, which ends 2 bytes before the end of the file.
            w.header().set(bhttp::field::content_length, std::to_string(3 * 1024 * 1024));
            w.sendFile(fd, 5, 3 * 1024 * 1024);
            ::close(fd);
            return;
        }
        http::writeJSON(w, text::json{{"path", r.path}});
    });

    tlsClient client(port);
    auto first = client.get("/hello");
    EXPECT_EQ(first.result_int(), 200);
    EXPECT_EQ(first.body(), "{\"path\":\"/hello\"}\n");
    auto ranged = client.get("/file");
    EXPECT_EQ(ranged.result_int(), 200);
    // EXPECT_TRUE on the comparison keeps a failure from printing two 3 MiB strings; only the
    // received size is printed.
    EXPECT_TRUE(ranged.body() == content.substr(5, 3 * 1024 * 1024)) << ranged.body().size();
    // A third request on the same connection passes only if the file reply was framed exactly,
    // with no bytes left over or missing.
    EXPECT_EQ(client.get("/again").body(), "{\"path\":\"/again\"}\n");
}

TEST_F(tlsServerTest, silentOrSlowClientsAreCutAtTheHeadLimit) {
    // Head limit 400ms, idle limit 5s: both closes below must come near the first limit, far
    // before the second.
    start([](http::response& w, http::request&) { w.write("never"); }, 400ms, 5s);

    // No handshake at all.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A plain TCP socket that never starts TLS, so the server waits for a handshake that never
    // comes.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    double waited = secondsUntilClosed(fd);
    ::close(fd);
    // 0.3 leaves slack under the 400ms limit, and 3.0 stays well below the 5s idle limit.
    EXPECT_GT(waited, 0.3);
    EXPECT_LT(waited, 3.0);

    // A handshake, then half a request head.
    tlsClient client(port);
    // The blank line that ends a head is missing, so the server is still waiting for the rest of
    // the head when the limit runs out.
    client.writeRaw("GET / HTTP/1.1\r\nHost: x\r\n");
    // Reads the TCP socket under TLS, since only the moment of the close matters here.
    waited = secondsUntilClosed(client.stream().next_layer().native_handle());
    EXPECT_GT(waited, 0.3);
    EXPECT_LT(waited, 3.0);
}

TEST_F(tlsServerTest, keptAliveConnectionWaitsTheIdleLimitNotTheHeadLimit) {
    // Head limit 400ms, idle limit 1500ms.
    start([](http::response& w, http::request&) { w.write("ok"); }, 400ms, 1500ms);
    tlsClient client(port);
    EXPECT_EQ(client.get("/1").body(), "ok");
    // 900ms is past the 400ms head limit but inside the 1500ms idle limit, so the second request
    // works only if the idle limit applies between requests.
    std::this_thread::sleep_for(900ms);  // longer than the head limit
    EXPECT_EQ(client.get("/2").body(), "ok");
    auto waited = secondsUntilClosed(client.stream().next_layer().native_handle());
    // The close is expected about 1.5s after the second reply; 1.2 is too long for the 400ms head
    // limit to have cut it.
    EXPECT_GT(waited, 1.2);
    EXPECT_LT(waited, 4.0);
}

TEST_F(tlsServerTest, longRepliesOutliveEveryLimit) {
    start(
        [](http::response& w, http::request&) {
            // 8 parts at 150ms apart take about 1.2s, past both the 300ms head limit and the 600ms
            // idle limit. Each flush pushes one part out while the handler keeps running.
            for (int i = 0; i < 8; ++i) {
                w.write("chunk" + std::to_string(i) + ";");
                w.flush();
                std::this_thread::sleep_for(150ms);
            }
        },
        300ms, 600ms);
    tlsClient client(port);
    EXPECT_EQ(client.get("/stream").body(), "chunk0;chunk1;chunk2;chunk3;chunk4;chunk5;chunk6;chunk7;");
}

TEST_F(tlsServerTest, hangUpCancelsTheRunningHandler) {
    std::promise<void> cancelled;
    std::atomic<bool> entered{false};
    // The handler polls its stop token every 10ms for up to 5s and fulfils the promise only if a
    // stop was asked.
    start([&](http::response&, http::request& r) {
        entered = true;
        for (int i = 0; i < 500 && !r.cancel.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
        if (r.cancel.stop_requested()) cancelled.set_value();
    });
    {
        tlsClient client(port);
        client.send("/block");
        // Waits until the handler runs, so the hang-up at the end of this scope comes while it is
        // still busy. The destructor of client closes the connection.
        for (int i = 0; i < 500 && !entered; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(entered);
    }
    // 4s is under the handler's 5s poll, so the future is ready only through a real cancel, not
    // because the loop ran out.
    EXPECT_EQ(cancelled.get_future().wait_for(4s), std::future_status::ready);
}

}  // namespace
