// Start-up, routing conventions, the console routes and the request log of the running server.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>

#include "testing/server_process.h"

namespace {

using testing_support::serverOptions;
using testing_support::serverProcess;

// One server answers every request in this test in turn. `rfind` with position 0 can only match at
// the start, so comparing its result to 0 checks that the body begins with the doctype rather than
// merely containing it.
TEST(startup, consolePageAndRoutingConventions) {
    serverProcess server;

    auto home = server.get("/");
    EXPECT_EQ(home.status, 200);
    EXPECT_EQ(home.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(home.header("cache-control"), "no-store, no-cache, must-revalidate");
    EXPECT_EQ(home.header("pragma"), "no-cache");
    EXPECT_EQ(home.body.rfind("<!DOCTYPE html>", 0), 0u);

    // Only "/" serves the console page. "/index.html" gets the plain-text 404 body, and the test
    // also expects the nosniff header on that error reply.
    auto missing = server.get("/index.html");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
    EXPECT_EQ(missing.header("x-content-type-options"), "nosniff");

    // "/nothing" has no route, yet the expected status is 405 and not 404. The method is refused
    // whatever the path is, and the Allow header names only GET and HEAD.
    auto post = server.request("POST", "/nothing");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("allow"), "GET, HEAD");
    EXPECT_EQ(post.body, "Method Not Allowed\n");

    // HEAD keeps the JSON content type that GET would send but must arrive with an empty body.
    auto head = server.request("HEAD", "/api/v1/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "application/json");
    EXPECT_TRUE(head.body.empty());

    // The path is cleaned before any route is matched. "/api//health/../server" becomes
    // "/api/health/../server", and the ".." then cancels "health", giving "/api/server". The
    // server answers with that path as a 301 redirect instead of serving it.
    auto unclean = server.get("/api//health/../server");
    EXPECT_EQ(unclean.status, 301);
    EXPECT_EQ(unclean.header("location"), "/api/server");
}

// A folder asked for without its trailing slash is redirected to the slashed form. The slashed
// form returns an HTML listing that links its "assets/" subfolder.
TEST(startup, embeddedAssets) {
    serverProcess server;
    auto folder = server.get("/ui-assets");
    EXPECT_EQ(folder.status, 301);
    EXPECT_EQ(folder.header("location"), "/ui-assets/");

    auto listing = server.get("/ui-assets/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(listing.body.find("<a href=\"assets/\">assets/</a>"), std::string::npos);

    // The test expects an asset reply to carry no last-modified header and to advertise byte
    // ranges.
    auto icon = server.get("/ui-assets/assets/ui-icons/tv.svg");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("content-type"), "image/svg+xml");
    EXPECT_FALSE(icon.has("last-modified"));
    EXPECT_EQ(icon.header("accept-ranges"), "bytes");
    EXPECT_EQ(icon.body.rfind("<svg", 0), 0u);

    // HTTP ranges are inclusive, so "bytes=1-3" asks for offsets 1, 2 and 3. A PNG file begins
    // with one signature byte followed by the letters "PNG", so a correct 206 reply is exactly
    // "PNG".
    auto png = server.get("/ui-assets/assets/icons/hicolor/64x64/apps/sorvane-network.png", "Range: bytes=1-3\r\n");
    EXPECT_EQ(png.status, 206);
    EXPECT_EQ(png.header("content-type"), "image/png");
    EXPECT_EQ(png.body, "PNG");

    // An asset path with no embedded file answers 404.
    EXPECT_EQ(server.get("/ui-assets/assets/nothing.svg").status, 404);
}

// The server is stopped before its log is read, so the checks run on the finished process's
// output. The listen line must show a date and time stamp, the loopback address with any port, and
// a library path ending in "/library".
TEST(startup, requestLogLines) {
    serverProcess server;
    server.get("/api/v1/health?x=1");
    server.stop();
    std::string log = server.log();
    std::regex listening(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Sorvane Network listening on 127\.0\.0\.1:\d+; library=.+/library\n)");
    EXPECT_TRUE(std::regex_search(log, listening)) << log;
    // The request line starts right after a newline, so it must begin a line. It shows the path
    // without the "?x=1" query, followed by a duration whose unit is ns, µs, ms or s.
    std::regex request(R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d GET /api/v1/health \d+(\.\d+)?(ns|µs|ms|s)\n)");
    EXPECT_TRUE(std::regex_search(log, request)) << log;
}

// Both variables are set but empty, and the server must treat them as unset. Its folders then fall
// back to "Sorvane Network" under ProgramData. The cache folder is created, but the library folder
// is not, although the config still reports it as the library path.
TEST(startup, emptyVariablesCountAsUnsetAndLibraryIsNotCreated) {
    testing_support::tempDir programData;
    serverProcess server(serverOptions{
        .env = {{"SORVANE_NETWORK_CACHE", ""}, {"SORVANE_NETWORK_LIBRARY", ""}, {"ProgramData", programData.path().string()}}});
    auto program = programData.path() / "Sorvane Network";
    EXPECT_TRUE(std::filesystem::is_directory(program / "cache"));
    EXPECT_FALSE(std::filesystem::exists(program / "library"));
    struct stat info{};
    // ASSERT stops the test if stat fails, so `info` is never read uninitialised. Masking with
    // 0777 keeps only the permission bits, which must be 0750.
    ASSERT_EQ(::stat((program / "cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    auto config = server.get("/api/v1/config");
    EXPECT_NE(config.body.find("\"library\":\"" + (program / "library").string() + "\""), std::string::npos);
}

TEST(startup, fatalFailuresEndWithStatusOne) {
    // The data folder cannot be created under /proc, so start-up fails. `waitReady` is false
    // because this server never becomes ready. The log must name the failing path.
    serverProcess badData(serverOptions{.env = {{"SORVANE_NETWORK_DATA", "/proc/sorvane-network/data"}}, .waitReady = false});
    auto status = badData.waitExit(20);
    // ASSERT ends the test when no exit status came back within the wait, before `*status` is
    // dereferenced.
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_NE(badData.log().find("/proc/sorvane-network"), std::string::npos);

    // `first` holds a port, and `taken` is pointed at that same address, so its bind fails and it
    // must also exit with status 1.
    serverProcess first;
    serverProcess taken(serverOptions{.env = {{"SORVANE_NETWORK_ADDR", "127.0.0.1:" + std::to_string(first.port())}},
                                      .waitReady = false});
    status = taken.waitExit(20);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

// Returns the first column of the first row as an integer, or -1 when stepping gives no row. A
// statement that fails to prepare, for example because it names a missing column or table, also
// ends as -1.
int64_t count(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// Builds a catalogue in the older layout: a nine-column media table holding one 1234-byte music
// row. The server started on this root must upgrade it in place.
TEST(startup, schemaUpgradesAnOlderCatalogueAndSurvivesRestarts) {
    testing_support::tempDir root;
    std::filesystem::create_directories(root.path() / "data");
    std::string dbPath = (root.path() / "data" / "sorvane-network.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE media (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
                           " kind TEXT NOT NULL, size INTEGER NOT NULL, container TEXT, video_codec TEXT,"
                           " audio_codec TEXT, updated_at TEXT NOT NULL);"
                           "INSERT INTO media(path,name,kind,size,updated_at) VALUES('/m/a.mp3','a','music',1234,'x');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // The first run upgrades the schema and the second opens the already-upgraded file. Each run
    // must still report the old row's size in the config and count it as one song.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        serverProcess server(serverOptions{.root = root.path()});
        EXPECT_NE(server.get("/api/v1/config").body.find("\"bytes\":1234,"), std::string::npos);
        EXPECT_NE(server.get("/api/v1/health").body.find("\"songs\":1,"), std::string::npos);
        server.stop();
    }
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    // The query prepares only if all three newer columns exist, so -1 would mean the upgrade
    // missed one. A result of 0 matches what the test expects for the old row.
    EXPECT_EQ(count(db, "SELECT duration_ms + file_modified_at + discovered_at FROM media"), 0);
    // The old table had nine columns, so fifteen means six were added, and a second run must not
    // add any more.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM pragma_table_info('media')"), 15);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='discogs_artist_metadata'"), 1);
    sqlite3_close(db);
}

}  // namespace
