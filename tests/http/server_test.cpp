// The listener with real sockets: concurrent requests, cancel on hang-up, keep-alive framing,
// request bodies through a limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "http/reply.h"
#include "http/server.h"
#include "testing/raw_http.h"

namespace {

using namespace std::chrono_literals;

// Opens a blocking TCP connection to loopback. A failed connect is recorded by EXPECT_EQ, but the
// descriptor is still returned.
int connectTo(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// Reads until recv returns zero or an error, so it returns only once the server closes the
// connection.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

class serverTest : public ::testing::Test {
protected:
    void start(http::handlerFunc handler) {
        // Port 0 makes the system choose a free port, which port() then reports.
        auto listener = http::server::listen("127.0.0.1:0");
        ASSERT_TRUE(listener.has_value()) << listener.error();
        // A listener has no way to stop: it serves on its own thread for the rest of the program.
        http::server* srv = listener->release();
        port = srv->port();
        std::thread([srv, handler] { srv->serve(handler); }).detach();
    }
    unsigned short port = 0;
};

TEST_F(serverTest, blockedHandlerDoesNotStallOthersAndSeesHangUp) {
    // The promise is set only if the handler sees the stop request. entered lets the test wait
    // until the handler is running.
    std::promise<void> cancelled;
    std::atomic<bool> entered{false};
    start([&](http::response& w, http::request& r) {
        if (r.path == "/block") {
            entered = true;
            // Waits without writing: only the hang-up watcher can tell that the client left.
            for (int i = 0; i < 1000 && !r.cancel.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
            if (r.cancel.stop_requested()) cancelled.set_value();
            return;
        }
        w.write("quick");
    });
    int blocked = connectTo(port);
    std::string text = "GET /block HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(blocked, text.data(), text.size(), MSG_NOSIGNAL);
    // Polls for up to about 5 s (500 times 10 ms) for the blocking handler to start before the
    // second request is sent.
    for (int i = 0; i < 500 && !entered; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(entered);

    // This goes on a separate connection while the first handler is still blocked, so it shows
    // that requests are handled at the same time.
    auto quick = testing_support::rawRequest(port, "GET", "/other");
    EXPECT_EQ(quick.status, 200);
    EXPECT_EQ(quick.body, "quick");

    ::close(blocked);
    // Closing the blocked client's socket is the hang-up. The handler can only learn of it through
    // r.cancel.
    EXPECT_EQ(cancelled.get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(serverTest, keepAliveCarriesSeveralRepliesWithExactFraming) {
    start([](http::response& w, http::request& r) {
        if (r.path == "/big") {
            w.write(std::string(10000, 'x'));  // beyond the buffer: sent chunked
            return;
        }
        w.write("small");
    });
    int fd = connectTo(port);
    // Three requests are pipelined in one write. Only the last asks for Connection: close, so the
    // server closes after the third reply and readAll can return.
    std::string text = "GET /small HTTP/1.1\r\nHost: x\r\n\r\nGET /big HTTP/1.1\r\nHost: x\r\n\r\n"
                       "GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string wire = readAll(fd);
    ::close(fd);
    // The first reply starts at offset 0. A small body is framed with Content-Length 5, the big
    // one is chunked, and the close shows up as a header.
    EXPECT_EQ(wire.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_NE(wire.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_NE(wire.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_NE(wire.find("Connection: close\r\n"), std::string::npos);
    std::size_t replies = 0;
    // pos is advanced past each match so the same status line is not counted twice. The x-filled
    // body cannot contain the searched text.
    for (std::size_t pos = 0; (pos = wire.find("HTTP/1.1 200", pos)) != std::string::npos; ++pos) ++replies;
    EXPECT_EQ(replies, 3u);
}

TEST_F(serverTest, bodyIsReadThroughTheHandlersLimit) {
    start([](http::response& w, http::request& r) {
        // The limit is 8 bytes: "12345678" fits exactly, while a ninth byte gives tooLarge and a
        // 400 whose body writeError ends with a newline.
        auto body = r.readBody(8);
        if (!body) {
            http::writeError(w, 400, body.error() == http::bodyError::tooLarge ? "too large" : "broken");
            return;
        }
        w.write("got " + *body);
    });
    auto fits = testing_support::rawRequest(port, "POST", "/", "", "12345678");
    EXPECT_EQ(fits.body, "got 12345678");
    auto over = testing_support::rawRequest(port, "POST", "/", "", "123456789");
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, "too large\n");
}

TEST_F(serverTest, malformedRequestGets400) {
    // The request line cannot be parsed, so the server itself answers 400 and the handler is never
    // called.
    start([](http::response& w, http::request&) { w.write("never"); });
    int fd = connectTo(port);
    std::string text = "NOT AN HTTP REQUEST\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string wire = readAll(fd);
    ::close(fd);
    // rfind with position 0 checks that the wire text starts with the status line.
    EXPECT_EQ(wire.rfind("HTTP/1.1 400 Bad Request", 0), 0u);
}

TEST(splitHostPort, table) {
    struct {
        std::string in;
        bool ok;
        std::string host;
        unsigned short port;
    } cases[] = {
        {":8096", true, "", 8096},           {"127.0.0.1:80", true, "127.0.0.1", 80}, {"[::1]:9", true, "::1", 9},
        {"localhost", false, "", 0},         {"host:port", false, "", 0},             {"x:70000", false, "", 0},
    };
    for (const auto& c : cases) {
        auto got = http::splitHostPort(c.in);
        EXPECT_EQ(got.has_value(), c.ok) << c.in;
        if (got && c.ok) {
            EXPECT_EQ(got->first, c.host);
            EXPECT_EQ(got->second, c.port);
        }
    }
}

}  // namespace
