// Tests of the outgoing HTTP client against canned loopback servers (plain HTTP and TLS).
#include "http/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

// Passed to posix_spawnp below, so the openssl child gets the same environment as the test
// process.
extern char** environ;

namespace {

using namespace std::chrono_literals;

/// A request as the loopback server read it.
struct seenRequest {
    std::string method;
    // The text between the first and second space of the request line, so the query string and
    // percent escapes stay as the client sent them.
    std::string target;
    std::string head;  // request line and header fields
    // Bytes read after the blank line, collected until there are at least Content-Length of them
    // or the connection goes quiet.
    std::string body;
};

/// What the server does with one connection: send bytes, then close or keep it open silently.
struct cannedReply {
    std::string bytes;
    // When set, the server keeps reading and discarding after sending, so the client sees no end
    // of file until it closes its end or the server stops.
    bool hold = false;
};

cannedReply reply(const std::string& statusLine, const std::string& body, const std::string& extraHeaders = "") {
    return {"HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body};
}

// The address is zeroed, so sin_port is 0 and bind lets the kernel pick a free port; getsockname
// then reads the chosen port back into `port`. Returns -1 and records a test failure if any step
// fails.
int listenOnLoopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Short-circuit order matters: a failed socket() skips bind, and getsockname runs only once
    // the socket is listening.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return -1;
    }
    // sin_port is in network byte order.
    port = ntohs(address.sin_port);
    return fd;
}

/// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
int closedPort() {
    int port = 0;
    // If listening fails, `port` stays 0 and 0 is returned.
    close(listenOnLoopback(port));
    return port;
}

/// A one-thread HTTP/1.1 server on 127.0.0.1 that answers each connection with a canned reply.
class loopbackServer {
public:
    // The listener is opened before the thread starts, so serve() polls a valid descriptor and
    // url() works as soon as the constructor returns.
    explicit loopbackServer(std::function<cannedReply(const seenRequest&)> answer) : answer_(std::move(answer)) {
        listener_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // stopping_ is set before join: every wait in the server thread polls in 20 ms slices and
    // checks it, so even a held connection ends promptly. The listener is closed only after the
    // thread has exited.
    ~loopbackServer() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy taken under the lock, because the server thread may append while a test
    // reads.
    std::vector<seenRequest> requests() const {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    // Returns true as soon as poll reports any event (POLLHUP and POLLERR included, after which
    // recv returns 0 or an error), and false only when stopping.
    bool waitReadable(int fd) const {
        pollfd ready{fd, POLLIN, 0};
        while (!stopping_) {
            if (poll(&ready, 1, 20) > 0) return true;
        }
        return false;
    }

    // Connections are handled one at a time, so a held connection delays later ones until the
    // client closes it.
    void serve() {
        while (waitReadable(listener_)) {
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            handle(connection);
            close(connection);
        }
    }

    // If the peer closes or the server stops before the full head or body has arrived, the request
    // is not recorded and nothing is sent.
    void handle(int connection) {
        std::string received;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            if (!waitReadable(connection)) return;
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            received.append(buffer, static_cast<size_t>(n));
            headEnd = received.find("\r\n\r\n");
        }
        seenRequest request{.head = received.substr(0, headEnd)};
        auto firstBlank = request.head.find(' ');
        request.method = request.head.substr(0, firstBlank);
        // The length runs from after the first space to the second; for "GET /a HTTP/1.1"
        // firstBlank is 3, the next space is at 6, and the length is 6 - 3 - 1 = 2, giving "/a".
        request.target = request.head.substr(firstBlank + 1, request.head.find(' ', firstBlank + 1) - firstBlank - 1);
        size_t bodyLength = 0;
        // Only the exact spelling "Content-Length: " is matched, case and single space included;
        // 16 is its length, and stoul stops at the CR that ends the value.
        if (auto at = request.head.find("Content-Length: "); at != std::string::npos) {
            bodyLength = std::stoul(request.head.substr(at + 16));
        }
        // Bytes that came in the same reads as the head are the start of the body.
        request.body = received.substr(headEnd + 4);
        while (request.body.size() < bodyLength && waitReadable(connection)) {
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.body.append(buffer, static_cast<size_t>(n));
        }
        {
            // The request is recorded before answering, so it counts even if the client gives up
            // while reading the reply.
            std::lock_guard lock(mu_);
            seen_.push_back(request);
        }
        // The answer callback runs outside the lock.
        cannedReply answer = answer_(request);
        // A client that stops reading early (body limit, cancellation) closes its end; MSG_NOSIGNAL
        // turns the broken pipe into an error return.
        send(connection, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
        if (!answer.hold) return;
        // Held: drain and ignore input until the client closes, an error occurs or the server
        // stops.
        while (waitReadable(connection)) {
            if (recv(connection, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    std::function<cannedReply(const seenRequest&)> answer_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it on the test thread while the server thread reads it.
    std::atomic<bool> stopping_ = false;
    // Mutable so the const requests() can lock it.
    mutable std::mutex mu_;
    std::vector<seenRequest> seen_;
    std::thread thread_;
};

/// Sets an environment variable for one scope and restores the earlier state afterwards.
class scopedEnv {
public:
    // The old value is copied into a string, because the pointer from getenv may not stay valid
    // after setenv. A null value unsets the variable; an empty string sets it to empty, which is a
    // different state.
    scopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~scopedEnv() {
        // Restores the exact earlier state: the old value if there was one, otherwise unset.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Not copied: the name must outlive this object (string literals in these tests).
    const char* name_;
    std::optional<std::string> old_;
};

// Header lookup ignores case, a repeated field yields its first value, and the client adds its
// default User-Agent when the caller sets none.
TEST(HttpClient, GetReturnsStatusHeadersAndBody) {
    loopbackServer server([](const seenRequest&) {
        return reply("200 OK", R"({"ok":true})", "Content-Type: application/json\r\nX-Multi: one\r\nX-Multi: two\r\n");
    });
    // The percent escape must reach the server unchanged.
    auto response = http::client().get(server.url("/search?q=a%20b"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->statusText, "200 OK");
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_FALSE(response->truncated);
    EXPECT_EQ(response->header("content-type"), "application/json");
    EXPECT_EQ(response->header("X-MULTI"), "one");
    EXPECT_EQ(response->header("X-Missing"), std::nullopt);

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/search?q=a%20b");
    EXPECT_NE(seen[0].head.find("User-Agent: Sorvane-Network/0.1.0\r\n"), std::string::npos);
}

// A User-Agent set by the caller replaces the default instead of being sent next to it.
TEST(HttpClient, SendsMethodBodyAndHeadersAndOverridesUserAgent) {
    loopbackServer server([](const seenRequest&) { return reply("201 Created", ""); });
    http::clientRequest request{.method = "PUT",
                                .url = server.url("/items/7"),
                                .headers = {{"User-Agent", "Custom/2.0 (ops@example.invalid)"},
                                            {"Content-Type", "application/json"}},
                                .body = R"({"name":"x"})"};
    auto response = http::client().send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->statusText, "201 Created");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, R"({"name":"x"})");
    EXPECT_NE(seen[0].head.find("User-Agent: Custom/2.0 (ops@example.invalid)\r\n"), std::string::npos);
    EXPECT_EQ(seen[0].head.find("Sorvane-Network/"), std::string::npos);
    EXPECT_NE(seen[0].head.find("Content-Type: application/json\r\n"), std::string::npos);
}

// A reason phrase from the server is kept verbatim. A missing or empty one (as in "429 " with its
// trailing space) is replaced by the standard phrase, and a code with no standard phrase is left
// as the bare number.
TEST(HttpClient, StatusTextKeepsServerReasonOrFallsBackToStandardOne) {
    struct statusCase {
        std::string statusLine;
        int status;
        std::string statusText;
    };
    const std::vector<statusCase> cases = {
        {"401 Unauthorized", 401, "401 Unauthorized"},
        {"200 Everything Fine", 200, "200 Everything Fine"},
        {"503 Service Unavailable", 503, "503 Service Unavailable"},
        {"404", 404, "404 Not Found"},
        {"429 ", 429, "429 Too Many Requests"},
        {"299", 299, "299"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLine);
        // A fresh server for each case, since the answer captures the current case by reference.
        loopbackServer server([&](const seenRequest&) { return reply(c.statusLine, "body"); });
        auto response = http::client().get(server.url("/"));
        // A non-2xx status still counts as a successful call.
        ASSERT_TRUE(response) << "a non-2xx status is not a call failure: " << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->statusText, c.statusText);
        EXPECT_EQ(response->body, "body");
    }
}

// Relative Location values are resolved against the current URL, the final URL is reported, and
// only the final hop's fields are returned.
TEST(HttpClient, FollowsRedirectsAndReportsTheFinalResponse) {
    loopbackServer server([](const seenRequest& request) {
        if (request.target == "/start") return reply("302 Found", "", "Location: /middle\r\nX-Hop: first\r\n");
        if (request.target == "/middle") return reply("301 Moved Permanently", "", "Location: /final\r\n");
        if (request.target == "/loop") return reply("302 Found", "", "Location: /loop\r\n");
        return reply("200 OK", "arrived", "X-Final: yes\r\n");
    });

    auto followed = http::client().get(server.url("/start"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(followed->url, server.url("/final"));
    EXPECT_EQ(followed->header("X-Final"), "yes");
    EXPECT_EQ(followed->header("X-Hop"), std::nullopt) << "fields of a redirect hop leak into the final response";

    // With following off, the first 302 itself comes back as the result.
    auto notFollowed = http::client(http::clientOptions{.followRedirects = false}).get(server.url("/start"));
    ASSERT_TRUE(notFollowed) << notFollowed.error();
    EXPECT_EQ(notFollowed->statusText, "302 Found");
    EXPECT_EQ(notFollowed->header("location"), "/middle");

    // "/loop" redirects to itself, so the client must stop after the limit of 3 and fail with an
    // error that mentions redirects.
    auto looping = http::client(http::clientOptions{.maxRedirects = 3}).get(server.url("/loop"));
    ASSERT_FALSE(looping);
    EXPECT_NE(looping.error().find("redirect"), std::string::npos) << looping.error();
}

TEST(HttpClient, BodyLimitCutsLongRepliesAndFlagsThem) {
    // 1 MiB, far over either limit, so only the limit decides the size.
    const std::string longBody(1 << 20, 'x');
    loopbackServer server([&](const seenRequest& request) {
        return reply("200 OK", request.target == "/long" ? longBody : std::string(1000, 'y'));
    });
    struct limitCase {
        std::string path;
        std::optional<std::size_t> requestLimit;
        std::size_t expectedSize;
        bool truncated;
    };
    // The client default here is 1000. The server answers every path but "/long" with 1000 bytes,
    // so a body exactly at the limit is not truncated, while a limit one byte smaller is.
    const std::vector<limitCase> cases = {
        {"/long", std::nullopt, 1000, true},  // the client's default limit
        {"/long", 4096, 4096, true},          // a per-call limit wins
        {"/exact", std::nullopt, 1000, false},
        {"/exact", 999, 999, true},
    };
    http::client limited(http::clientOptions{.bodyLimit = 1000});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.requestLimit.value_or(1000)));
        auto response = limited.send({.url = server.url(c.path), .bodyLimit = c.requestLimit});
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body.size(), c.expectedSize);
        EXPECT_EQ(response->truncated, c.truncated);
    }
}

TEST(HttpClient, SlowServerRunsIntoTheTimeout) {
    loopbackServer server([](const seenRequest& request) {
        // Both paths hold the connection open, so the only way out for the client is its own
        // time-out.
        if (request.target == "/silent") return cannedReply{"", true};
        // Headers and part of the body, then nothing: the time-out bounds the whole call.
        return cannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true};
    });
    http::client client(http::clientOptions{.timeout = 300ms});
    for (const char* path : {"/silent", "/stalled-body"}) {
        SCOPED_TRACE(path);
        auto started = std::chrono::steady_clock::now();
        auto response = client.get(server.url(path));
        ASSERT_FALSE(response);
        // The error formats the duration: 300ms stays "300ms", 1500ms becomes "1.5s".
        EXPECT_EQ(response.error(), "timed out after 300ms");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    EXPECT_EQ(http::client(http::clientOptions{.timeout = 1500ms}).get(server.url("/silent")).error(),
              "timed out after 1.5s");
}

// A second thread fires the stop source after 200 ms while the call waits on a held connection
// that would otherwise never end.
TEST(HttpClient, CancellationEndsAHangingCallPromptly) {
    loopbackServer server([](const seenRequest&) { return cannedReply{"", true}; });
    platform::cancelSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto response = http::client().get(server.url("/hang"), {}, source.get_token());
    auto elapsed = std::chrono::steady_clock::now() - started;
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "request cancelled");
    EXPECT_LT(elapsed, 5s);

    // A token that has already fired sends nothing at all.
    auto again = http::client().get(server.url("/never"), {}, source.get_token());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "request cancelled");
    EXPECT_EQ(server.requests().size(), 1u);
}

// closedPort() yields a port with no listener, so the connection is refused. Matching "onnect"
// accepts either capitalisation of the error text.
TEST(HttpClient, ConnectionFailureIsAnErrorWithCurlsText) {
    auto response = http::client().get("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("onnect"), std::string::npos) << response.error();
}

// One client object is shared by four threads making five calls each. Every reply echoes its own
// target, so any mix-up between calls lowers the count below 20.
TEST(HttpClient, ConcurrentCallsFromManyThreadsStayApart) {
    loopbackServer server([](const seenRequest& request) { return reply("200 OK", "reply to " + request.target); });
    http::client client;
    std::vector<std::thread> threads;
    std::atomic<int> matched = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto response = client.get(server.url(path));
                if (response && response->body == "reply to " + path) ++matched;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(matched, 20);
}

// The service name is turned into the variable name as the cases show: letters are upper-cased and
// hyphens and spaces become underscores. An empty value falls back to the default, just as an
// unset variable does.
TEST(HttpClient, ServiceBaseURLReadsTheServiceVariable) {
    struct urlCase {
        std::string service;
        const char* variable;
        const char* value;  // nullptr: unset
        std::string expected;
    };
    const std::vector<urlCase> cases = {
        {"tmdb", "SORVANE_NETWORK_TMDB_URL", "http://127.0.0.1:9/3", "http://127.0.0.1:9/3"},
        {"tmdb", "SORVANE_NETWORK_TMDB_URL", "", "https://default.example.invalid"},
        {"tmdb", "SORVANE_NETWORK_TMDB_URL", nullptr, "https://default.example.invalid"},
        {"fan-art", "SORVANE_NETWORK_FAN_ART_URL", "http://fake-fanart", "http://fake-fanart"},
        {"Cover Art", "SORVANE_NETWORK_COVER_ART_URL", "http://fake-caa", "http://fake-caa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service + " = " + (c.value ? c.value : "(unset)"));
        // Created per iteration, so each case starts from the earlier environment.
        scopedEnv env(c.variable, c.value);
        EXPECT_EQ(http::serviceBaseURL(c.service, "https://default.example.invalid"), c.expected);
    }
}

// TLS: a throwaway CA and a certificate for a provider host name, served by `openssl s_server`.

int runQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

/// `openssl s_server -www` on 127.0.0.1 with a certificate for api.example.invalid.
class tlsFake {
public:
    // Creates a CA, a server key and signing request, and a server certificate signed by that CA,
    // then starts the server. If any step fails, a failure is recorded and the server is never
    // started, so ready() stays false and the destructor does nothing.
    tlsFake() {
        const std::string dir = folder_.path().string();
        // The subjectAltName extension carries the host name the test requests; that is the name
        // the client checks against.
        folder_.write("server.ext", "subjectAltName=DNS:api.example.invalid\n");
        // Shared options: a new P-256 EC key, written unencrypted (-nodes).
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The CA files must exist before the third step signs the request with them.
        const std::vector<std::string> steps = {
            "openssl req -x509" + key + " -keyout " + dir + "/ca.key -out " + dir +
                "/ca.pem -days 2 -subj /CN=Throwaway-Test-CA -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign",
            "openssl req" + key + " -keyout " + dir + "/server.key -out " + dir +
                "/server.csr -subj /CN=api.example.invalid",
            "openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
                "/ca.key -CAcreateserial -days 2 -extfile " + dir + "/server.ext -out " + dir + "/server.pem",
        };
        for (const auto& step : steps) {
            if (runQuiet(step) != 0) {
                ADD_FAILURE() << "certificate step failed (is the openssl tool installed?): " << step;
                return;
            }
        }
        start(dir);
    }
    // Only a spawned server is stopped; waitpid reaps it. This body runs before folder_ is
    // destroyed, so the server is gone before its files are removed.
    ~tlsFake() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string caFile() const { return (folder_.path() / "ca.pem").string(); }

private:
    void start(const std::string& dir) {
        // Takes a port that was free a moment ago and passes it to s_server.
        port_ = closedPort();
        std::string accept = "127.0.0.1:" + std::to_string(port_);
        std::string cert = dir + "/server.pem";
        std::string keyFile = dir + "/server.key";
        // The strings behind these pointers are locals that live until posix_spawnp returns. The
        // const_cast only fits the char* const* parameter.
        std::vector<const char*> argv = {"openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
                                         "-key", keyFile.c_str(), "-www", "-quiet", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout and stderr go to /dev/null.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp searches PATH and returns an error number (not -1) on failure.
        int spawned = posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start openssl s_server";
            return;
        }
        ready_ = waitForListener();
        if (!ready_) ADD_FAILURE() << "openssl s_server did not start listening on " << accept;
    }

    // Probes with a plain TCP connect every 50 ms for up to 15 s; a successful connect means
    // s_server is accepting.
    bool waitForListener() const {
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (connected) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    testing_support::tempDir folder_{"sorvane-client-tls"};
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

TEST(HttpClient, ConnectToOverrideReachesATlsFakeTrustedThroughTheExtraCA) {
    tlsFake fake;
    ASSERT_TRUE(fake.ready());
    // Comma-separated entries of host:port:address:port, with spaces around them. The first points
    // an unrelated host at port 1, and the second sends the requested host to the fake's port.
    std::string connectTo = " other.example.invalid:443:127.0.0.1:1, api.example.invalid:443:127.0.0.1:" + std::to_string(fake.port());
    scopedEnv route("SORVANE_NETWORK_CONNECT_TO", connectTo.c_str());
    // The same client is reused in all three blocks, so the extra CA variable has to be read per
    // call, not when the client is built.
    http::client client(http::clientOptions{.timeout = 20s});

    {
        scopedEnv trust("SORVANE_NETWORK_EXTRA_CA", fake.caFile().c_str());
        auto response = client.get("https://api.example.invalid:443/");
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        // With -www, s_server answers a GET with a page that mentions s_server.
        EXPECT_NE(response->body.find("s_server"), std::string::npos);
    }
    {
        scopedEnv noTrust("SORVANE_NETWORK_EXTRA_CA", nullptr);
        auto response = client.get("https://api.example.invalid:443/");
        // Without the extra CA, the throwaway CA is unknown and verification fails.
        ASSERT_FALSE(response) << "a certificate from an unknown CA was accepted";
        EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
    }
    {
        scopedEnv missing("SORVANE_NETWORK_EXTRA_CA", "/nonexistent/extra-ca.pem");
        auto response = client.get("https://api.example.invalid:443/");
        ASSERT_FALSE(response);
        // A CA file that does not exist is an error that names the variable, not a silent
        // fallback.
        EXPECT_NE(response.error().find("SORVANE_NETWORK_EXTRA_CA"), std::string::npos) << response.error();
    }
}

}  // namespace
