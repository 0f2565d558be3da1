// The full library scan through the HTTP API: what it catalogues, how rows follow the files on
// disk, its failures, and stopping it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/media_fixtures.h"
#include "testing/server_process.h"
#include "text/json.h"

namespace {

namespace fs = std::filesystem;
using testing_support::makeMediaFile;
using testing_support::rawReply;
using testing_support::serverOptions;
using testing_support::serverProcess;
using namespace std::chrono_literals;

// Decodes the first JSON value in a reply body. If decoding fails, it records a non-fatal failure
// that shows the body and returns an empty json value, so the caller's lookups still run and
// report their own mismatches.
text::json parse(const std::string& body) {
    auto value = text::decodeFirstValue(body);
    EXPECT_TRUE(value.has_value()) << body;
    return value ? *value : text::json();
}

// Wall-clock milliseconds since the epoch. This is the unit the catalogue stores in discovered_at
// and file_modified_at, so two calls placed around a request can bracket a row's stamp.
int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The server's database file, opened beside the running server.
class catalogFile {
  public:
    // The file is opened read-write without the create flag, so a missing database throws instead
    // of producing an empty file. The 10-second busy timeout lets queries wait for locks held by
    // the running server rather than failing with SQLITE_BUSY.
    explicit catalogFile(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path.string());
        }
        sqlite3_busy_timeout(db_, 10000);
    }
    ~catalogFile() { sqlite3_close(db_); }

    /// Every row of a query, each column as text.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        // Only the first statement in sql is prepared, and any text after it is ignored.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        std::vector<std::vector<std::string>> out;
        // Any step result other than SQLITE_ROW ends the loop, whether it is SQLITE_DONE or an
        // error, and the rows gathered so far are returned.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                // NULL columns come back as empty strings, so a NULL and '' compare the same. The
                // broken file's empty probe fields are checked this way.
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Runs one or more statements with no row callback. The error text SQLite allocates is copied
    // before it is freed, and "?" takes its place when none was given.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    /// path -> id of every media row.
    std::map<std::string, std::string> ids() {
        std::map<std::string, std::string> out;
        // The map is keyed by path, so it iterates in path order. Ids stay text and are compared
        // numerically with stoll only where their order matters.
        for (const auto& row : rows("SELECT path,id FROM media")) out[row[0]] = row[1];
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// Each test in this fixture starts its own server and library. SetUp skips the whole test when the
// media tools are absent, because makeMediaFile and the server's probing both need them.
class libraryScan : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::mediaToolsFound()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    /// Four tagged media files, a cover picture and a file no probe can read.
    static void makeLibrary(const fs::path& lib) {
        // Of the six files written here, the scan catalogues five: the film, three audio tracks
        // and broken.mkv. cover.jpg gets no row, which is why the first test expects scanned=5 and
        // five rows.
        makeMediaFile(lib / "Movies/Film (2020)/Film.2020.mkv", {.title = "Film"});
        makeMediaFile(lib / "Music/Band/Record/01 - Song.mp3", {"Band", "", "Record", "Song"});
        makeMediaFile(lib / "Music/Band/Record/02 - Other.ogg", {"Band", "", "Record", "Other"});
        // This track's first two tag fields differ from the other tracks, yet the first test still
        // expects artist "Band" and album "Record" for it.
        makeMediaFile(lib / "Music/Band/Record/03 - Third.opus", {"Singer", "Band", "Record", "Third"});
        std::ofstream(lib / "Music/Band/Record/cover.jpg") << "not really a picture";
        fs::create_directories(lib / "Broken");
        std::ofstream(lib / "Broken/broken.mkv") << "this is not a video";
    }

    // POST runs a full scan and replies only when the scan ends. That is why the stop tests issue
    // it through std::async and watch the state from the test thread.
    static rawReply scan(const serverProcess& server) { return server.request("POST", "/api/v1/library/scan"); }
    // GET reads the published scan state without starting a scan.
    static text::json status(const serverProcess& server) { return parse(server.get("/api/v1/library/scan").body); }

    /// Waits until the published state shows a scan working on a file.
    static void waitForRunningScan(const serverProcess& server) {
        // Polls every 20 ms for up to 20 s. "current" is only present while a file is being worked
        // on, so a scan that is running but has not yet reached a file keeps the loop going.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto state = status(server);
            if (state["running"] == true && state.contains("current")) return;
            std::this_thread::sleep_for(20ms);
        }
        // FAIL returns from this helper only. After a timeout the calling test goes on, and its
        // later expectations fail as well.
        FAIL() << "no scan started";
    }

    /// A folder whose ffprobe sleeps until killed, first on PATH: scans stay on their first file.
    serverOptions withSlowProbe() {
        // The stub reaches the server only through the PATH in its options, where it comes before
        // /usr/bin and /bin so that /bin/sh and sleep still resolve. Because of exec, sleep
        // replaces the script's process, so killing the probe ends the sleep at once.
        fs::create_directories(tools_.path() / "bin");
        const auto tool = tools_.write("bin/ffprobe", "#!/bin/sh\nexec /bin/sleep 60\n");
        ::chmod(tool.c_str(), 0755);
        return serverOptions{.env = {{"PATH", (tools_.path() / "bin").string() + ":/usr/bin:/bin"}}};
    }

    // One folder per test, kept for the test's lifetime so the stub stays on disk while the server
    // runs.
    testing_support::tempDir tools_{"sorvane-scan-tools"};
};

TEST_F(libraryScan, cataloguesEveryMediaFileAndReportsTheScan) {
    serverProcess server;
    makeLibrary(server.library());
    const std::string lib = server.library().string();
    // Before any scan the state holds zero counts, no timestamps and no error. Comparing the exact
    // string also fixes the key order.
    EXPECT_EQ(server.get("/api/v1/library/scan").body,
              "{\"scanned\":0,\"checked\":0,\"removed\":0,\"running\":false}\n");

    // before and after bracket the scan, so the discovered_at of rows first seen by this scan can
    // be checked against them.
    const int64_t before = nowMillis();
    auto reply = scan(server);
    const int64_t after = nowMillis();
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    auto result = parse(reply.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    // This order is not alphabetical, so items() follows the reply's own key order and the
    // comparison pins it.
    EXPECT_EQ(keys, (std::vector<std::string>{"scanned", "checked", "removed", "running", "started_at", "ended_at"}));
    EXPECT_EQ(result["scanned"], 5);
    EXPECT_EQ(result["removed"], 0);
    EXPECT_EQ(result["running"], false);
    // 20 characters is the same shape as the created_at literal inserted in
    // onlyEnabledSourcesWithoutErrorsAreWalked: whole seconds with a zone suffix.
    EXPECT_EQ(result["ended_at"].get<std::string>().size(), 20u) << result["ended_at"];
    // After the scan, the GET state matches the POST reply byte for byte.
    EXPECT_EQ(server.get("/api/v1/library/scan").body, reply.body);
    auto config = parse(server.get("/api/v1/config").body);
    EXPECT_EQ(config["items"], 5);
    // The config endpoint counts catalogued items and embeds the very same scan object.
    EXPECT_EQ(config["scan"], result);

    catalogFile db(server.data() / "sorvane-network.db");
    std::map<std::string, std::vector<std::string>> rows;
    for (auto& row : db.rows("SELECT path,name,kind,container,video_codec,audio_codec,duration_ms,artist,album,"
                             "track_title,size,file_modified_at,discovered_at,updated_at FROM media")) {
        // Keys drop the library prefix so rows can be looked up by relative path. row[0] keeps the
        // full path for the stat call below.
        rows[row[0].substr(lib.size())] = row;
    }
    ASSERT_EQ(rows.size(), 5u);
    const auto& film = rows["/Movies/Film (2020)/Film.2020.mkv"];
    // Columns 1 to 5 are name, kind, container, video_codec and audio_codec. The name is the file
    // name without its extension (Film.2020.mkv gives Film.2020), and the container is ffprobe's
    // comma-separated format name.
    EXPECT_EQ(std::vector<std::string>(film.begin() + 1, film.begin() + 6),
              (std::vector<std::string>{"Film.2020", "video", "matroska,webm", "h264", "aac"}));
    EXPECT_GT(std::stoll(film[6]), 900);
    EXPECT_EQ(film[9], "Film");
    struct stat st {};
    ::stat(film[0].c_str(), &st);
    EXPECT_EQ(std::stoll(film[10]), st.st_size);
    // file_modified_at is the mtime in whole milliseconds: seconds × 1000 plus nanoseconds /
    // 1,000,000, truncated. For example, 10 s and 123456789 ns give 10123.
    EXPECT_EQ(std::stoll(film[11]), st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
    // discovered_at of a row first seen in this scan must fall between the two clock reads around
    // the request.
    EXPECT_GE(std::stoll(film[12]), before);
    EXPECT_LE(std::stoll(film[12]), after);

    // Tags kept on the audio stream (Ogg, Opus) are read like container tags.
    for (const char* file : {"/Music/Band/Record/01 - Song.mp3", "/Music/Band/Record/02 - Other.ogg",
                             "/Music/Band/Record/03 - Third.opus"}) {
        SCOPED_TRACE(file);
        // Columns 2, 7 and 8 are kind, artist and album. All three audio containers give kind
        // "music".
        EXPECT_EQ(rows[file][2], "music");
        EXPECT_EQ(rows[file][7], "Band");
        EXPECT_EQ(rows[file][8], "Record");
    }
    EXPECT_EQ(rows["/Music/Band/Record/02 - Other.ogg"][9], "Other");

    // The unreadable file is catalogued with its kind and empty probe fields.
    const auto& broken = rows["/Broken/broken.mkv"];
    // Columns 1 to 9 for a file the probe rejects: the name comes from the file name, the kind
    // from the .mkv extension, the container and codecs are empty, the duration is "0", and
    // artist, album and title are empty.
    EXPECT_EQ(std::vector<std::string>(broken.begin() + 1, broken.begin() + 10),
              (std::vector<std::string>{"broken", "video", "", "", "", "0", "", "", ""}));
    // One scan mark on every row, with sub-second digits.
    EXPECT_EQ(film[13], broken[13]);
    // Index 19 is right after the seconds field of a YYYY-MM-DDTHH:MM:SS stamp. So updated_at
    // carries a fraction there, unlike the 20-character ended_at.
    EXPECT_EQ(film[13].find('.'), 19u) << film[13];

    const std::string log = server.log();
    // The probe failure is logged with its path and exit status but does not fail the scan, which
    // still replies 200.
    EXPECT_NE(log.find("probe " + lib + "/Broken/broken.mkv: exit status 1"), std::string::npos) << log;
    // error="" in the summary line marks a scan that ended without an error.
    EXPECT_NE(log.find("library scan: scanned=5 removed=0 error=\"\""), std::string::npos) << log;
}

TEST_F(libraryScan, rowsFollowRenamesAndDeletionsAndKeepTheirIds) {
    serverProcess server;
    const fs::path lib = server.library();
    makeLibrary(lib);
    ASSERT_EQ(scan(server).status, 200);
    catalogFile db(server.data() / "sorvane-network.db");
    auto first = db.ids();

    const std::string song = (lib / "Music/Band/Record/01 - Song.mp3").string();
    const std::string renamed = (lib / "Music/Band/Record/01 - Song (Remastered).mp3").string();
    fs::rename(song, renamed);
    fs::remove(lib / "Music/Band/Record/03 - Third.opus");
    auto reply = scan(server);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto result = parse(reply.body);
    EXPECT_EQ(result["scanned"], 4);
    // removed=2 counts the deleted opus row and the row for the renamed file's old path. Rows
    // follow paths, so a rename is one removal plus one new row among the four scanned.
    EXPECT_EQ(result["removed"], 2);

    auto second = db.ids();
    EXPECT_EQ(second.size(), 4u);
    for (const auto& [path, id] : second) {
        if (path == renamed) {
            // The renamed file gets a new row with a larger id, not the id of its old path's row.
            EXPECT_GT(std::stoll(id), std::stoll(first[song]));
        } else {
            // Every file that was not touched keeps its id, so its row is updated in place across
            // scans.
            EXPECT_EQ(id, first[path]) << path;
        }
    }
    // Every row written or refreshed by the second scan carries the same updated_at mark.
    EXPECT_EQ(db.rows("SELECT COUNT(DISTINCT updated_at) FROM media")[0][0], "1");

    // An empty library removes every row.
    fs::remove_all(lib);
    // The folder is recreated empty: an empty library scans successfully, while a missing one
    // fails, as the next test shows.
    fs::create_directory(lib);
    result = parse(scan(server).body);
    EXPECT_EQ(result["scanned"], 0);
    EXPECT_EQ(result["removed"], 4);
    EXPECT_TRUE(db.ids().empty());
}

TEST_F(libraryScan, aMissingLibraryFolderFailsAndRemovesNothing) {
    serverProcess server;
    makeLibrary(server.library());
    ASSERT_EQ(scan(server).status, 200);
    fs::remove_all(server.library());

    auto reply = scan(server);
    // The same text, "lstat <library>: no such file or directory", appears in the reply, the
    // published state and the log summary.
    const std::string error = "lstat " + server.library().string() + ": no such file or directory";
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, error + "\n");
    // Failures reply as plain text, unlike the JSON body of a successful scan.
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    auto state = status(server);
    EXPECT_EQ(state["error"], error);
    EXPECT_EQ(state["running"], false);
    // removed=0 and all five rows still present show that a failed walk deletes nothing from the
    // catalogue.
    EXPECT_EQ(state["removed"], 0);
    catalogFile db(server.data() / "sorvane-network.db");
    EXPECT_EQ(db.ids().size(), 5u);
    EXPECT_NE(server.log().find("library scan: scanned=0 removed=0 error=\"" + error + "\""), std::string::npos);
}

TEST_F(libraryScan, onlyEnabledSourcesWithoutErrorsAreWalked) {
    serverProcess server;
    const fs::path shares = server.root() / "shares";
    for (const char* share : {"healthy", "disabled", "failing"}) {
        // Each share's album tag is its own name, so the one catalogued row can be traced back to
        // its share.
        makeMediaFile(shares / share / "Albums/track.flac", {"Artist", "", share, "Track"});
    }
    catalogFile db(server.data() / "sorvane-network.db");
    // The INSERT is built by plain concatenation with no escaping, so the arguments must not
    // contain a single quote.
    auto addSource = [&](int id, const char* share, int enabled, const char* lastError) {
        db.exec("INSERT INTO media_sources(id,name,source_type,host,share_name,folder,username,password_encrypted,"
                "mount_path,enabled,last_error,created_at) VALUES(" + std::to_string(id) + ",'n','smb','h','s','" +
                share + "','','','" + (shares / share).string() + "'," + std::to_string(enabled) + ",'" + lastError +
                "','2024-01-01T00:00:00Z')");
    };
    addSource(1, "healthy", 1, "");
    addSource(2, "disabled", 0, "");
    addSource(3, "failing", 1, "The network path was not found.");
    // Source 4 leaves enabled and last_error to their column defaults and has an empty mount_path.
    // It contributes no rows, as the single-row count below confirms.
    db.exec("INSERT INTO media_sources(id,name,source_type,host,share_name,folder,username,password_encrypted,"
            "mount_path,created_at) VALUES(4,'n','smb','h','s','f','','','','2024-01-01T00:00:00Z')");

    ASSERT_EQ(scan(server).status, 200);
    auto rows = db.rows("SELECT path,album FROM media");
    // Only the healthy share is walked. The disabled source (enabled=0) and the failing one
    // (non-empty last_error) are both skipped.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], (shares / "healthy/Albums/track.flac").string());
    EXPECT_EQ(rows[0][1], "healthy");

    // Disabling the source drops its files at the next full scan.
    db.exec("UPDATE media_sources SET enabled=0 WHERE id=1");
    // The healthy track's row is removed once its source is disabled, leaving the catalogue empty.
    EXPECT_EQ(parse(scan(server).body)["removed"], 1);
    EXPECT_TRUE(db.ids().empty());
}

TEST_F(libraryScan, discoveredAtOfUpgradedAndNewRows) {
    serverProcess server;
    const fs::path lib = server.library();
    makeLibrary(lib);
    ASSERT_EQ(scan(server).status, 200);
    catalogFile db(server.data() / "sorvane-network.db");
    const std::string film = (lib / "Movies/Film (2020)/Film.2020.mkv").string();
    const std::string ogg = (lib / "Music/Band/Record/02 - Other.ogg").string();
    // Records the ogg's first discovered_at so the rescan can be checked against it.
    const std::string kept = db.rows("SELECT discovered_at FROM media WHERE path='" + ogg + "'")[0][0];

    // A row written before the column existed, for a file last changed on 2001-02-03.
    const timespec stamp{981158400, 123456789};
    // Sets both the access and modification times to the stamp. Flag 0 follows symlinks.
    const timespec times[2] = {stamp, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, film.c_str(), times, 0), 0);
    // discovered_at=0 marks a row from before the column existed. The next scan fills it from the
    // file's mtime rather than from the scan time.
    db.exec("UPDATE media SET discovered_at=0 WHERE path='" + film + "'");
    makeMediaFile(lib / "Music/Band/Record/04 - New.flac", {"Band", "", "Record", "New"});

    const int64_t before = nowMillis();
    ASSERT_EQ(scan(server).status, 200);
    const int64_t after = nowMillis();
    auto times_of = [&](const std::string& path) {
        return db.rows("SELECT file_modified_at,discovered_at FROM media WHERE path='" + path + "'").at(0);
    };
    // Both columns equal 981158400 × 1000 + 123456789 / 1000000 = 981158400123. That is the mtime
    // in milliseconds, copied into discovered_at because the row held 0.
    EXPECT_EQ(times_of(film), (std::vector<std::string>{"981158400123", "981158400123"}));
    const auto fresh = times_of((lib / "Music/Band/Record/04 - New.flac").string());
    EXPECT_GE(std::stoll(fresh[1]), before);
    EXPECT_LE(std::stoll(fresh[1]), after);
    // A row that already had a discovered_at keeps it across rescans.
    EXPECT_EQ(times_of(ogg)[1], kept);
}

TEST_F(libraryScan, aStopEndsTheScanAtOnceAndRemovesNothing) {
    serverProcess server(withSlowProbe());
    makeLibrary(server.library());
    catalogFile db(server.data() / "sorvane-network.db");
    // A stale row whose path does not exist. A completed scan would remove it; size 1 and
    // updated_at 'x' only fill required columns.
    db.exec("INSERT INTO media(path,name,kind,size,updated_at) VALUES('/gone/old.mkv','old','video',1,'x')");

    auto running = std::async(std::launch::async, [&] { return scan(server); });
    waitForRunningScan(server);
    EXPECT_EQ(status(server)["current"], "broken.mkv");  // the first media file in walk order ("Broken" < "Movies")

    const auto stopped = std::chrono::steady_clock::now();
    // DELETE on the scan path stops the scan. jobs_cancelled counts the registered scans it
    // cancelled.
    auto stop = server.request("DELETE", "/api/v1/library/scan");
    EXPECT_EQ(stop.body, "{\"jobs_cancelled\":1,\"stopped\":true}\n");
    auto reply = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);  // the sleeping probe was killed
    // A stopped scan ends its POST with status 500 and the cancellation text.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "context canceled\n");

    auto state = status(server);
    EXPECT_EQ(state["error"], "context canceled");
    EXPECT_EQ(state["running"], false);
    // "current" is dropped once the scan has stopped running.
    EXPECT_FALSE(state.contains("current"));
    // The file whose probe was cut short is not written; the stale row stays.
    EXPECT_EQ(db.rows("SELECT path FROM media"), (std::vector<std::vector<std::string>>{{"/gone/old.mkv"}}));
    EXPECT_NE(server.log().find("library scan: scanned=0 removed=0 error=\"context canceled\""), std::string::npos);

    // A stop with nothing registered still marks the published state.
    stop = server.request("DELETE", "/api/v1/library/scan");
    // stopped=false with zero jobs means there was nothing to cancel.
    EXPECT_EQ(stop.body, "{\"jobs_cancelled\":0,\"stopped\":false}\n");
    state = status(server);
    // Even with no scan running, the stop writes "Cancelled by user" as the error and sets a
    // 20-character ended_at.
    EXPECT_EQ(state["error"], "Cancelled by user");
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["ended_at"].get<std::string>().size(), 20u);
}

TEST_F(libraryScan, oneStopEndsOverlappingScans) {
    serverProcess server(withSlowProbe());
    makeLibrary(server.library());
    auto first = std::async(std::launch::async, [&] { return scan(server); });
    waitForRunningScan(server);
    auto second = std::async(std::launch::async, [&] { return scan(server); });
    std::this_thread::sleep_for(500ms);  // the second request registers, then waits for the first

    // Only one job is reported cancelled, yet both pending requests end with the cancellation
    // error, so the waiting second request is ended by the same stop.
    EXPECT_EQ(server.request("DELETE", "/api/v1/library/scan").body, "{\"jobs_cancelled\":1,\"stopped\":true}\n");
    // Each wait is bounded at 10 s, and ASSERT stops the test before get() could block forever.
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().body, "context canceled\n");
    EXPECT_EQ(second.get().body, "context canceled\n");
}

TEST_F(libraryScan, aClientThatGoesAwayEndsItsScan) {
    serverProcess server(withSlowProbe());
    makeLibrary(server.library());
    // A raw socket is used instead of server.request so the test can drop the connection while the
    // scan is still in progress.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A minimal HTTP/1.1 request with no body. MSG_NOSIGNAL keeps a broken connection from raising
    // SIGPIPE in the test process.
    const std::string request = "POST /api/v1/library/scan HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Closing only after the scan has reached a file ensures it is the disconnect, not an early
    // failure, that ends the scan.
    waitForRunningScan(server);
    ::close(fd);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls until the scan stops running or 10 s pass. The check that follows then shows whether
    // the disconnect cancelled it.
    while (status(server)["running"] == true && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status(server)["error"], "context canceled");
}

}  // namespace
