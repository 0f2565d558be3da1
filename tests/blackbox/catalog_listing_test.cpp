// The catalogue listing through the HTTP API: a scanned fixture library listed as items, first
// without media sources, then with enabled sources that turn folders into TV and music libraries.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "testing/media_fixtures.h"
#include "testing/server_process.h"
#include "text/json.h"

namespace {

namespace fs = std::filesystem;
using testing_support::makeMediaFile;
using testing_support::serverProcess;

/// The listing, checked to be a 200 JSON list, keyed by the file name each item came from.
std::map<std::string, text::json> listByName(const serverProcess& server, size_t expected) {
    auto reply = server.get("/api/v1/library");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_TRUE(reply.body.ends_with("]\n"));
    auto parsed = text::decodeFirstValue(reply.body);
    EXPECT_TRUE(parsed && parsed->is_array()) << reply.body;
    std::map<std::string, text::json> items;
    if (!parsed) return items;
    EXPECT_EQ(parsed->size(), expected) << reply.body;
    for (auto& entry : *parsed) items[entry["name"].get<std::string>()] = entry;
    return items;
}

void execSQL(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
    }
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
}

TEST(catalogListing, scannedLibraryIsListedThenSourcesTurnFoldersIntoLibraries) {
    if (!testing_support::mediaToolsFound()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    serverProcess server;
    const fs::path lib = server.library();
    makeMediaFile(lib / "Movies/Heat (1995).mkv");
    makeMediaFile(lib / "TV/Harbour Lights/Season 1/Harbour Lights - S01E02 - The Storm.mkv");
    makeMediaFile(lib / "Music/Adele/25/01 - Hello.mp3", {"AdeleVEVO", "", "25", "Hello"});
    EXPECT_EQ(server.get("/api/v1/library").body, "[]\n");
    ASSERT_EQ(server.request("POST", "/api/v1/library/scan").status, 200);

    // No source: every row, labelled after the library folder; SxxEyy videos are labelled "TV".
    auto items = listByName(server, 3);
    const auto& movie = items["Heat (1995)"];
    EXPECT_EQ(movie["kind"], "video");
    EXPECT_EQ(movie["container"], "matroska,webm");
    EXPECT_EQ(movie["video_codec"], "h264");
    EXPECT_GT(movie["duration_ms"].get<int64_t>(), 0);
    EXPECT_GT(movie["size"].get<int64_t>(), 0);
    EXPECT_GT(movie["file_modified_at"].get<int64_t>(), 0);
    EXPECT_GT(movie["discovered_at"].get<int64_t>(), 0);
    EXPECT_EQ(movie["library"], "library");
    EXPECT_FALSE(movie.contains("path"));
    EXPECT_EQ(items["Harbour Lights - S01E02 - The Storm"]["library"], "TV");
    EXPECT_FALSE(items["Harbour Lights - S01E02 - The Storm"].contains("series"));
    ASSERT_TRUE(items.contains("Hello"));  // the title tag names the track
    EXPECT_EQ(items["Hello"]["kind"], "music");
    EXPECT_EQ(items["Hello"]["artist"], "Adele");

    // Enabled sources over the TV and music folders: the movie folder is no longer listed, and
    // items get TV identity and music fields from their place below the mount.
    const std::string insert = "INSERT INTO media_sources(name,source_type,host,share_name,folder,username,"
                               "password_encrypted,mount_path,enabled,created_at) VALUES";
    execSQL(server.data() / "sorvane-network.db",
            insert + "('tv','smb','nas','media','Shows/TV Shows','','','" + (lib / "TV").string() + "',1,''),"
                     "('music','smb','nas','media','Music','','','" + (lib / "Music").string() + "',1,'');"
                     "INSERT INTO tv_series_metadata(series_key,title,updated_at) "
                     "VALUES('harbour lights','Harbour Lights (2019)','');");
    items = listByName(server, 2);
    ASSERT_TRUE(items.contains("The Storm"));
    const auto& episode = items["The Storm"];
    EXPECT_EQ(episode["library"], "TV");
    EXPECT_EQ(episode["series"], "Harbour Lights (2019)");
    EXPECT_EQ(episode["series_key"], "Harbour Lights");
    EXPECT_EQ(episode["season"], "Season 01");
    EXPECT_EQ(episode["season_number"], 1);
    EXPECT_EQ(episode["episode_number"], 2);
    EXPECT_EQ(episode["backdrop_url"], "/api/v1/tv/series-backdrop?name=Harbour+Lights+%282019%29");
    const auto& song = items["Hello"];
    EXPECT_EQ(song["library"], "Music");
    EXPECT_EQ(song["artist"], "Adele");
    EXPECT_EQ(song["album"], "25");
    EXPECT_FALSE(song.contains("metadata_provider"));
}

}  // namespace
