// The router's matching rules: specificity, HEAD on GET routes, 405 with Allow, clean-path and
// folder redirects, path values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/router.h"
#include "testing/raw_http.h"

namespace {

// Appends every buffer to wire and always reports success. sendFile returns false and the handle
// is -1.
class recordingTransport final : public http::transport {
public:
    bool writeAll(std::span<const boost::asio::const_buffer> buffers, bool = false) override {
        for (const auto& b : buffers) wire.append(static_cast<const char*>(b.data()), b.size());
        return true;
    }
    bool sendFile(int, std::int64_t, std::int64_t) override { return false; }
    int nativeHandle() const override { return -1; }
    std::string wire;
};

// The parsed reply, plus the pattern and "id" path value that the last handler to run recorded.
struct routed {
    testing_support::rawReply reply;
    std::string handler;
    std::string id;
};

class routerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each handler records its own pattern and the "id" path value, then writes the pattern as
        // the body, so a test can see which route answered.
        auto named = [this](std::string name) {
            return [this, name](http::response& w, http::request& r) {
                lastHandler = name;
                lastId = r.pathValue("id");
                w.write(name);
            };
        };
        // Literal and wildcard routes overlap on purpose, e.g. "POST /api/v1/sources/smb" against
        // "PATCH /api/v1/sources/{id}", and "GET /" acts as the fallback for GET.
        for (const char* pattern :
             {"GET /", "GET /ui-assets/", "GET /api/v1/library", "POST /api/v1/library/scan", "GET /api/v1/library/scan",
              "DELETE /api/v1/library/scan", "PATCH /api/v1/library/{id}/metadata", "GET /api/v1/library/{id}/poster",
              "POST /api/v1/library/{id}/poster", "POST /api/v1/sources/smb", "PATCH /api/v1/sources/{id}",
              "DELETE /api/v1/sources/{id}", "GET /api/v1/progress/{profile}/{id}"}) {
            mux.handle(pattern, named(pattern));
        }
    }

    routed send(const std::string& method, const std::string& target) {
        recordingTransport out;
        http::request r;
        r.method = method;
        r.target = target;
        // The target is split at the first '?'. path is set to the raw path with no decoding, so
        // turning "a%20b" into "a b" for a path value is the router's work.
        auto q = target.find('?');
        r.rawPath = target.substr(0, q);
        r.path = r.rawPath;
        r.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
        // These are cleared so that a request which reaches no handler, such as a 405 or a 301,
        // leaves both empty.
        lastHandler.clear();
        lastId.clear();
        {
            // The response lives in its own scope, so it is gone before the wire text is parsed.
            http::response w(out, r);
            mux.serve(w, r);
            w.finish();
        }
        // For HEAD, parseReply is told to expect no body.
        return {testing_support::parseReply(out.wire, method == "HEAD"), lastHandler, lastId};
    }

    http::router mux;
    std::string lastHandler;
    std::string lastId;
};

TEST_F(routerTest, mostSpecificPatternWins) {
    // Each case names the handler that must answer. "/index.html" and "/api/v1/unknown" fall back
    // to "GET /", a HEAD request is served by the GET route, and a PATCH to "/api/v1/sources/smb"
    // reaches the wildcard with id "smb" because the literal route only takes POST.
    struct {
        std::string method, target, handler, id;
    } cases[] = {
        {"GET", "/", "GET /", ""},
        {"GET", "/index.html", "GET /", ""},
        {"GET", "/api/v1/library", "GET /api/v1/library", ""},
        {"GET", "/api/v1/library/scan", "GET /api/v1/library/scan", ""},
        {"POST", "/api/v1/library/scan", "POST /api/v1/library/scan", ""},
        {"PATCH", "/api/v1/library/42/metadata", "PATCH /api/v1/library/{id}/metadata", "42"},
        {"GET", "/api/v1/library/7/poster", "GET /api/v1/library/{id}/poster", "7"},
        {"POST", "/api/v1/sources/smb", "POST /api/v1/sources/smb", ""},
        {"PATCH", "/api/v1/sources/smb", "PATCH /api/v1/sources/{id}", "smb"},
        {"GET", "/ui-assets/assets/ui-icons/tv.svg", "GET /ui-assets/", ""},
        {"GET", "/api/v1/library/a%20b/poster", "GET /api/v1/library/{id}/poster", "a b"},
        {"GET", "/api/v1/unknown", "GET /", ""},
        {"HEAD", "/api/v1/library", "GET /api/v1/library", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto result = send(c.method, c.target);
        EXPECT_EQ(result.reply.status, 200);
        EXPECT_EQ(result.handler, c.handler);
        EXPECT_EQ(result.id, c.id);
    }
}

TEST_F(routerTest, otherMethodsAnswer405WithAllow) {
    // Allow lists, in sorted order, every method of any pattern that matches the path, and it adds
    // HEAD wherever GET appears. For PUT /api/v1/sources/smb that means POST from the literal
    // route, PATCH and DELETE from {id}, and GET and HEAD from "GET /".
    struct {
        std::string method, target, allow;
    } cases[] = {
        {"POST", "/nothing/here", "GET, HEAD"},
        {"PUT", "/api/v1/library/scan", "DELETE, GET, HEAD, POST"},
        {"PUT", "/api/v1/sources/smb", "DELETE, GET, HEAD, PATCH, POST"},
        {"DELETE", "/api/v1/library/5/poster", "GET, HEAD, POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto result = send(c.method, c.target);
        EXPECT_EQ(result.reply.status, 405);
        EXPECT_EQ(result.reply.header("allow"), c.allow);
        EXPECT_EQ(result.reply.body, "Method Not Allowed\n");
        EXPECT_EQ(result.reply.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(result.handler.empty());
    }
}

TEST_F(routerTest, redirectsToCleanPathsAndFolderSlashes) {
    // A folder pattern ("GET /ui-assets/") makes the bare path redirect to the slashed one. Double
    // slashes and dot segments are cleaned and the query is kept, POST is redirected too, and a
    // trailing slash is kept.
    struct {
        std::string method, target, location;
    } cases[] = {
        {"GET", "/ui-assets", "/ui-assets/"},
        {"GET", "/ui-assets?x=1", "/ui-assets/?x=1"},
        {"GET", "//api/v1/health", "/api/v1/health"},
        {"GET", "/api/v1/./library", "/api/v1/library"},
        {"GET", "/api/v1/x/../library?q=1", "/api/v1/library?q=1"},
        {"POST", "/api/v1/library//scan", "/api/v1/library/scan"},
        {"GET", "/a//b/", "/a/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto result = send(c.method, c.target);
        EXPECT_EQ(result.reply.status, 301);
        EXPECT_EQ(result.reply.header("location"), c.location);
        EXPECT_TRUE(result.handler.empty());
    }
    // The redirect body is a short HTML link to the new location.
    EXPECT_EQ(send("GET", "/ui-assets").reply.body, "<a href=\"/ui-assets/\">Moved Permanently</a>.\n\n");
}

TEST(cleanPath, table) {
    // cleanPath adds a leading slash, turns empty into "/", stops ".." at the root and keeps a
    // trailing slash. A path that ends in "..", as "/a/b/.." does, cleans to "/a" with no slash.
    std::pair<std::string, std::string> cases[] = {
        {"", "/"},           {"/", "/"},          {"a/b", "/a/b"},   {"/a/../..", "/"},
        {"/a/./b/", "/a/b/"}, {"/a//b", "/a/b"}, {"/../x", "/x"},   {"/a/b/..", "/a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(http::cleanPath(in), out) << in;
}

}  // namespace
