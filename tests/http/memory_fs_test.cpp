// The in-memory tree and serveMemoryFS: implied folders, sorted listings, the relative redirects of
// a conventional static file server, and file replies without dates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_transport.h"
#include "http/file_responder.h"
#include "http/memory_fs.h"

namespace {

// Only file paths are given here, so every folder in this tree, such as assets, ui-icons and
// icons/hicolor/64x64/apps, exists only because some path runs through it.
http::memoryFS sampleTree() {
    return http::memoryFS({
        {"assets/ui-icons/tv.svg", "<svg>tv</svg>"},
        {"assets/ui-icons/gear.svg", "<svg>gear</svg>"},
        {"assets/icons/hicolor/64x64/apps/app.png", "\x89PNG\r\n\x1A\n"},
        {"assets/SVHOMESCREEN.png", "\x89PNG\r\n\x1A\n"},
    });
}

// Renders a node's entries in their stored order and adds a slash to folders, so a single vector
// comparison checks both order and kind; a folder named icons becomes "icons/".
std::vector<std::string> names(const http::memoryNode& node) {
    std::vector<std::string> out;
    for (const auto& entry : node.entries) out.push_back(entry.name + (entry.isFolder ? "/" : ""));
    return out;
}

TEST(memoryFS, impliesFoldersAndSortsTheirEntries) {
    auto fs = sampleTree();
    auto root = fs.find("/");
    ASSERT_TRUE(root && root->isFolder);
    // The root holds one entry because every sample path begins with assets.
    EXPECT_EQ(names(*root), std::vector<std::string>{"assets/"});

    auto assets = fs.find("/assets");
    ASSERT_TRUE(assets && assets->isFolder);
    // Files and folders are mixed in one sorted list rather than grouped, and the uppercase
    // "SVHOMESCREEN.png" comes before lowercase "icons/", as it would in a byte-wise comparison.
    EXPECT_EQ(names(*assets), (std::vector<std::string>{"SVHOMESCREEN.png", "icons/", "ui-icons/"}));
    // find also accepts a path with no leading slash and with a trailing slash, and it still
    // reaches a folder that only a deeper file implies.
    EXPECT_TRUE(fs.find("assets/icons/hicolor/64x64/")->isFolder);

    auto icon = fs.find("/assets/ui-icons/tv.svg");
    ASSERT_TRUE(icon && !icon->isFolder);
    EXPECT_EQ(icon->content, "<svg>tv</svg>");

    EXPECT_FALSE(fs.find("/assets/ui-icons/missing.svg"));
    // "/assets/ui" is a prefix of "ui-icons" but not a name, so lookup matches whole segments and
    // not prefixes.
    EXPECT_FALSE(fs.find("/assets/ui"));
}

TEST(memoryFS, aNameUsedAsFolderIsAFolder) {
    // The order of construction is tested both ways: "a" is a file and later a folder, "c" is a
    // folder and later a file, and "e" is given twice.
    http::memoryFS fs({{"a", "file"}, {"a/b", "inner"}, {"c/d", "x"}, {"c", "late file"}, {"e", "1"}, {"e", "2"}});
    EXPECT_TRUE(fs.find("/a")->isFolder);
    EXPECT_TRUE(fs.find("/c")->isFolder);
    // For a duplicate file path, the content given last is the one kept.
    EXPECT_EQ(fs.find("/e")->content, "2");
    // The duplicate "e" shows up once, and both "a" and "c" are listed as folders whatever order
    // they arrived in.
    EXPECT_EQ(names(*fs.find("/")), (std::vector<std::string>{"a/", "c/", "e"}));
}

// The request URL carries a "/ui-assets/" prefix that the tree path lacks, so a relative redirect
// has to make sense against the longer URL.
httptest::captured serveTree(const http::memoryFS& fs, const std::string& path, const std::string& method = "GET",
                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto r = httptest::makeRequest(method, "/ui-assets/" + path, headers);
    return httptest::capture(r, [&](http::response& w) { http::serveMemoryFS(w, r, fs, path); });
}

TEST(serveMemoryFS, listsFolders) {
    auto fs = sampleTree();
    // An empty path serves the root listing.
    auto root = serveTree(fs, "");
    EXPECT_EQ(root.reply.status, 200);
    EXPECT_EQ(root.reply.header("content-type"), "text/html; charset=utf-8");
    // The whole body is checked: a doctype, a viewport meta tag, then one anchor per entry inside
    // pre, with the href equal to the shown name.
    EXPECT_EQ(root.wireBody,
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
              "<a href=\"assets/\">assets/</a>\n</pre>\n");

    // A path with both a leading and a trailing slash serves the same folder listing.
    auto assets = serveTree(fs, "/assets/");
    EXPECT_NE(assets.wireBody.find("<a href=\"SVHOMESCREEN.png\">SVHOMESCREEN.png</a>\n"
                                   "<a href=\"icons/\">icons/</a>\n<a href=\"ui-icons/\">ui-icons/</a>\n</pre>\n"),
              std::string::npos);
}

TEST(serveMemoryFS, escapesListedNames) {
    // These names hold characters that are special in a URL (space, ?, #, %), in HTML (<, >, &,
    // quotes) and in a scheme (colon).
    http::memoryFS fs({{"odd/a b?#%.txt", "1"}, {"odd/<b>&\"'.txt", "2"}, {"odd/c:d.txt", "3"}});
    auto listing = serveTree(fs, "odd/").wireBody;
    // The two parts are escaped in different ways: the href percent-escapes <, >, " and ' but
    // keeps &, while the link text uses HTML entities, including &amp; for &.
    EXPECT_NE(listing.find("<a href=\"%3Cb%3E&%22%27.txt\">&lt;b&gt;&amp;&#34;&#39;.txt</a>"), std::string::npos);
    // In the href, space, ?, # and % are percent-escaped so they are not read as a separator,
    // query, fragment or escape.
    EXPECT_NE(listing.find("<a href=\"a%20b%3F%23%25.txt\">a b?#%.txt</a>"), std::string::npos);
    // A colon in the first segment would read as a URL scheme.
    EXPECT_NE(listing.find("<a href=\"./c:d.txt\">c:d.txt</a>"), std::string::npos);
}

TEST(serveMemoryFS, redirectsToCanonicalPaths) {
    auto fs = sampleTree();
    // Each target is relative to the request URL: a folder without a slash gains one on its last
    // segment, a file with a trailing slash goes back to "../tv.svg", and index.html in any folder
    // goes to "./".
    const std::pair<std::string, std::string> cases[] = {
        {"assets", "assets/"},
        {"/assets/ui-icons", "ui-icons/"},
        {"assets/ui-icons/tv.svg/", "../tv.svg"},
        {"assets/index.html", "./"},
        {"index.html", "./"},
    };
    for (const auto& [path, location] : cases) {
        SCOPED_TRACE(path);
        auto reply = serveTree(fs, path).reply;
        EXPECT_EQ(reply.status, 301);
        EXPECT_EQ(reply.header("location"), location);
    }
    auto r = httptest::makeRequest("GET", "/ui-assets/assets");
    // The raw query has to survive the redirect, so it is appended to the relative location after
    // "?".
    r.rawQuery = "v=2";
    auto withQuery = httptest::capture(r, [&](http::response& w) { http::serveMemoryFS(w, r, fs, "assets"); });
    EXPECT_EQ(withQuery.reply.header("location"), "assets/?v=2");
}

TEST(serveMemoryFS, servesFilesWithoutDates) {
    auto fs = sampleTree();
    // If-Modified-Since is sent on purpose: the files have no date, so the reply is a full 200 and
    // not a 304.
    auto icon = serveTree(fs, "assets/ui-icons/tv.svg", "GET", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}});
    EXPECT_EQ(icon.reply.status, 200);
    EXPECT_EQ(icon.reply.header("content-type"), "image/svg+xml");
    EXPECT_EQ(icon.reply.header("accept-ranges"), "bytes");
    EXPECT_FALSE(icon.reply.has("last-modified"));
    EXPECT_EQ(icon.wireBody, "<svg>tv</svg>");

    // A path in unclean form still finds the file.
    auto ranged = serveTree(fs, "assets/./icons/../ui-icons/gear.svg", "GET", {{"Range", "bytes=5-8"}});
    EXPECT_EQ(ranged.reply.status, 206);
    EXPECT_EQ(ranged.wireBody, "gear");

    auto missing = serveTree(fs, "assets/ui-icons/nothing.svg");
    EXPECT_EQ(missing.reply.status, 404);
    // An unknown file gives a 404 with a plain one-line body and no listing.
    EXPECT_EQ(missing.wireBody, "404 page not found\n");
}

}  // namespace
