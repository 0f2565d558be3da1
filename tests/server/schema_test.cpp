// The start-up schema step against real database files: fresh, up to date, older and broken ones.
#include "server/schema.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One column as PRAGMA table_info describes it: "name|type|notnull|default|pk", "-" for no default.
using columnList = std::vector<std::string>;

// The map is sorted by table name, so walking it gives the same order as the name-sorted table
// query. Columns are in table_info order. Added columns, such as duration_ms onward in media, sit
// after the original ones, so a fresh file must list them in that same order. Each INTEGER PRIMARY
// KEY reports notnull 0. A pk above 1 marks the later parts of a composite key.
const std::map<std::string, columnList>& expectedTables() {
    static const std::map<std::string, columnList> tables = {
        {"media",
         {"id|INTEGER|0|-|1", "path|TEXT|1|-|0", "name|TEXT|1|-|0", "kind|TEXT|1|-|0", "size|INTEGER|1|-|0",
          "container|TEXT|0|-|0", "video_codec|TEXT|0|-|0", "audio_codec|TEXT|0|-|0", "updated_at|TEXT|1|-|0",
          "duration_ms|INTEGER|1|0|0", "artist|TEXT|1|''|0", "album|TEXT|1|''|0", "track_title|TEXT|1|''|0",
          "file_modified_at|INTEGER|1|0|0", "discovered_at|INTEGER|1|0|0"}},
        {"progress",
         {"media_id|INTEGER|1|-|1", "profile|TEXT|1|-|2", "position_ms|INTEGER|1|-|0",
          "updated_at|TEXT|1|-|0"}},
        {"metadata_overrides",
         {"media_id|INTEGER|0|-|1", "title|TEXT|1|''|0", "media_type|TEXT|1|''|0", "year|TEXT|1|''|0",
          "updated_at|TEXT|1|-|0"}},
        {"media_sources",
         {"id|INTEGER|0|-|1", "name|TEXT|1|-|0", "source_type|TEXT|1|-|0", "host|TEXT|1|-|0",
          "share_name|TEXT|1|-|0", "folder|TEXT|1|-|0", "username|TEXT|1|-|0",
          "password_encrypted|TEXT|1|-|0", "mount_path|TEXT|1|-|0", "enabled|INTEGER|1|1|0",
          "last_error|TEXT|1|''|0", "created_at|TEXT|1|-|0"}},
        {"movie_metadata",
         {"media_id|INTEGER|0|-|1", "tmdb_id|INTEGER|1|-|0", "title|TEXT|1|-|0", "year|TEXT|1|''|0",
          "overview|TEXT|1|''|0", "poster_file|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"app_settings", {"setting_key|TEXT|0|-|1", "value_encrypted|TEXT|1|-|0", "updated_at|TEXT|1|-|0"}},
        {"tv_series_metadata",
         {"series_key|TEXT|0|-|1", "tvdb_id|INTEGER|1|0|0", "title|TEXT|1|''|0", "overview|TEXT|1|''|0",
          "poster_file|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"tv_episode_metadata",
         {"series_key|TEXT|1|-|1", "season_number|INTEGER|1|-|2", "episode_number|INTEGER|1|-|3",
          "tvdb_id|INTEGER|1|0|0", "title|TEXT|1|''|0", "overview|TEXT|1|''|0", "image_url|TEXT|1|''|0",
          "updated_at|TEXT|1|-|0"}},
        {"tv_episode_overrides",
         {"media_id|INTEGER|0|-|1", "series_key|TEXT|1|-|0", "season_number|INTEGER|1|-|0",
          "episode_number|INTEGER|1|-|0", "updated_at|TEXT|1|-|0"}},
        {"tv_episode_manual",
         {"media_id|INTEGER|0|-|1", "title|TEXT|1|''|0", "overview|TEXT|1|''|0", "image_url|TEXT|1|''|0",
          "air_date|TEXT|1|''|0", "source_url|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"tv_season_metadata",
         {"series_key|TEXT|1|-|1", "season_number|INTEGER|1|-|2", "tvdb_id|INTEGER|1|0|0",
          "image_url|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"music_artist_metadata",
         {"artist_key|TEXT|0|-|1", "audiodb_id|TEXT|1|''|0", "name|TEXT|1|''|0", "biography|TEXT|1|''|0",
          "art_file|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"music_album_metadata",
         {"album_key|TEXT|0|-|1", "audiodb_id|TEXT|1|''|0", "artist|TEXT|1|''|0", "album|TEXT|1|''|0",
          "overview|TEXT|1|''|0", "art_file|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"audiodb_artist_details",
         {"artist_key|TEXT|0|-|1", "alternate_name|TEXT|1|''|0", "genre|TEXT|1|''|0", "style|TEXT|1|''|0",
          "mood|TEXT|1|''|0", "formed_year|TEXT|1|''|0", "born_year|TEXT|1|''|0", "died_year|TEXT|1|''|0",
          "website|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"musicbrainz_artist_metadata",
         {"artist_key|TEXT|0|-|1", "mbid|TEXT|1|''|0", "name|TEXT|1|''|0", "sort_name|TEXT|1|''|0",
          "country|TEXT|1|''|0", "artist_type|TEXT|1|''|0", "disambiguation|TEXT|1|''|0",
          "score|INTEGER|1|0|0", "updated_at|TEXT|1|-|0"}},
        {"discogs_artist_metadata",
         {"artist_key|TEXT|0|-|1", "discogs_id|INTEGER|1|0|0", "name|TEXT|1|''|0", "real_name|TEXT|1|''|0",
          "profile|TEXT|1|''|0", "art_file|TEXT|1|''|0", "updated_at|TEXT|1|-|0"}},
        {"music_track_metadata",
         {"media_id|INTEGER|0|-|1", "mbid|TEXT|1|-|0", "title|TEXT|1|''|0", "artist|TEXT|1|''|0",
          "album|TEXT|1|''|0", "updated_at|TEXT|1|-|0", "release_id|TEXT|1|''|0", "art_file|TEXT|1|''|0"}},
        {"musicbrainz_album_metadata",
         {"album_key|TEXT|0|-|1", "mbid|TEXT|1|-|0", "title|TEXT|1|''|0", "artist|TEXT|1|''|0",
          "release_date|TEXT|1|''|0", "primary_type|TEXT|1|''|0", "art_file|TEXT|1|''|0",
          "updated_at|TEXT|1|-|0"}},
    };
    return tables;
}

// The device table is made by its own step, so it is not in the catalogue list that the schema
// step must match.
const columnList kRemoteDevices = {"id|INTEGER|0|-|1", "name|TEXT|1|-|0", "token_hash|TEXT|1|-|0",
                                   "created_at|TEXT|1|-|0", "last_used_at|TEXT|1|''|0"};

class schemaTest : public ::testing::Test {
  protected:
    // Builds one "name|type|notnull|default|pk" string per column. A NULL default becomes "-", and
    // a string default keeps its quotes, as in "''". "notnull" is quoted because the word is an
    // SQL keyword.
    columnList columnsOf(const std::string& table) {
        columnList columns;
        auto read = database_->forEach(
            "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
            [&](const db::statement& s) {
                columns.push_back(s.columnText(0) + "|" + s.columnText(1) + "|" + s.columnText(2) + "|" +
                                  (s.columnIsNull(3) ? "-" : s.columnText(3)) + "|" + s.columnText(4));
            },
            table);
        EXPECT_TRUE(read) << read.error();
        return columns;
    }

    std::vector<std::string> tableNames() {
        std::vector<std::string> names;
        // Lists only tables, by name, so indexes and views are not counted.
        auto read = database_->forEach("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
                                       [&](const db::statement& s) { names.push_back(s.columnText(0)); });
        EXPECT_TRUE(read) << read.error();
        return names;
    }

    // Columns with a UNIQUE constraint (their automatic indexes), as "table.column".
    std::vector<std::string> uniqueColumns() {
        std::vector<std::string> found;
        // Origin 'u' keeps only the indexes behind UNIQUE constraints. This leaves out primary
        // keys and indexes made by CREATE INDEX.
        auto read = database_->forEach(
            "SELECT m.name || '.' || c.name FROM sqlite_schema m, pragma_index_list(m.name) l, "
            "pragma_index_info(l.name) c WHERE m.type = 'table' AND l.origin = 'u' ORDER BY 1",
            [&](const db::statement& s) { found.push_back(s.columnText(0)); });
        EXPECT_TRUE(read) << read.error();
        return found;
    }

    // Gives the first column of the last row returned, or an empty string when the query returns
    // no rows.
    std::string text(const std::string& sql) {
        std::string value;
        auto read = database_->forEach(sql, [&](const db::statement& s) { value = s.columnText(0); });
        EXPECT_TRUE(read) << read.error();
        return value;
    }

    // Every expected table has exactly its columns, no other table exists, and media.path is the
    // only unique column.
    void expectFullSchema() {
        std::vector<std::string> expectedNames;
        for (const auto& [table, columns] : expectedTables()) {
            SCOPED_TRACE(table);
            expectedNames.push_back(table);
            EXPECT_EQ(columnsOf(table), columns);
        }
        EXPECT_EQ(tableNames(), expectedNames);  // nothing more than the catalogue tables
        EXPECT_EQ(uniqueColumns(), (std::vector<std::string>{"media.path"}));
    }

    testing_support::tempDir dir_{"schema"};
    std::string path_ = (dir_.path() / "sorvane-network.db").string();
    std::shared_ptr<db::database> database_ = db::database::open(path_);
};

TEST_F(schemaTest, freshFileGetsEveryTableInWalMode) {
    auto applied = server::applySchema(*database_);
    ASSERT_TRUE(applied) << applied.error();
    expectFullSchema();
    EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
}

TEST_F(schemaTest, applyingAgainChangesNothingAndKeepsRows) {
    // The schema is applied once, and a row is stored so the second pass can be checked for
    // keeping it.
    ASSERT_TRUE(server::applySchema(*database_));
    ASSERT_TRUE(database_->execute(
        "INSERT INTO media (path, name, kind, size, updated_at, duration_ms) VALUES (?, ?, ?, ?, ?, ?)",
        "/lib/a.mkv", "a", "video", 10, "2026-01-01T00:00:00Z", 5000));
    // The joined CREATE statements serve as a fingerprint. The second pass must leave it byte for
    // byte the same.
    std::string before = text("SELECT group_concat(sql, ';') FROM sqlite_schema");

    // A second database object on the same file, as the next start of the server would open.
    auto reopened = db::database::open(path_);
    // A second connection on the same file runs the step again. The checks that follow read
    // through the first connection.
    auto again = server::applySchema(*reopened);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(text("SELECT group_concat(sql, ';') FROM sqlite_schema"), before);
    EXPECT_EQ(text("SELECT path || ':' || duration_ms FROM media"), "/lib/a.mkv:5000");
    expectFullSchema();
}

TEST_F(schemaTest, olderFileGainsTheAddedColumnsWithDefaults) {
    // A media table without the six later columns, and a track table without release_id and
    // art_file, stand in for an older file.
    ASSERT_TRUE(database_->exec(
        "CREATE TABLE media (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
        "kind TEXT NOT NULL, size INTEGER NOT NULL, container TEXT, video_codec TEXT, audio_codec TEXT, "
        "updated_at TEXT NOT NULL);"
        "INSERT INTO media VALUES (7, '/lib/song.flac', 'song', 'music', 42, 'flac', '', 'flac', 'mark');"
        "INSERT INTO media VALUES (9, '/lib/film.mkv', 'film', 'video', 99, NULL, 'h264', 'aac', 'mark');"
        "CREATE TABLE music_track_metadata (media_id INTEGER PRIMARY KEY, mbid TEXT NOT NULL, "
        "title TEXT NOT NULL DEFAULT '', artist TEXT NOT NULL DEFAULT '', album TEXT NOT NULL DEFAULT '', "
        "updated_at TEXT NOT NULL);"
        "INSERT INTO music_track_metadata VALUES (7, 'mb-1', 'Song', 'Artist', 'Album', 'then');"));

    auto applied = server::applySchema(*database_);
    ASSERT_TRUE(applied) << applied.error();
    expectFullSchema();
    // Existing rows keep their values, and each added column is filled with its default: 0 for
    // numbers and empty text otherwise.
    EXPECT_EQ(text("SELECT group_concat(id || ',' || path || ',' || size || ',' || duration_ms || ',' || "
                   "artist || ',' || album || ',' || track_title || ',' || file_modified_at || ',' || "
                   "discovered_at, ';') FROM (SELECT * FROM media ORDER BY id)"),
              "7,/lib/song.flac,42,0,,,,0,0;9,/lib/film.mkv,99,0,,,,0,0");
    EXPECT_EQ(text("SELECT mbid || ',' || title || ',' || release_id || ',' || art_file || ',' || updated_at "
                   "FROM music_track_metadata"),
              "mb-1,Song,,,then");
}

// Two music tables that the tests never fill are still created, and they hold no rows.
TEST_F(schemaTest, unusedMusicTablesExistAndStayEmpty) {
    ASSERT_TRUE(server::applySchema(*database_));
    EXPECT_EQ(text("SELECT (SELECT count(*) FROM discogs_artist_metadata) || ',' || "
                   "(SELECT count(*) FROM music_album_metadata)"),
              "0,0");
}

TEST_F(schemaTest, fileThatIsNotADatabaseFails) {
    // The file is overwritten after it was opened. The reported message is the database engine's
    // own text for a non-database file.
    dir_.write("sorvane-network.db", std::string(4096, 'x'));
    auto applied = server::applySchema(*database_);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "file is not a database");
}

// Each case plants an object that makes one statement fail, then checks which error comes back
// and whether the statements after it still ran. An index takes a table's name and makes its
// "CREATE TABLE IF NOT EXISTS" fail; a view named media makes the column upgrade fail.
TEST_F(schemaTest, eachStatementFollowsItsErrorRule) {
    // Each case gets its own folder and file, so one planted object cannot affect another case.
    struct errorCase {
        const char* name;
        const char* setup;
        const char* expectedError;  // nullptr: the step succeeds
        const char* createdAfter;   // a table made by a later statement
        bool laterStatementsRan;
    };
    // The cases plant a failure at different steps, and each step follows its own rule. A failed
    // column upgrade or core table stops everything after it. A failed settings table is reported,
    // but the later statements still run. A failed late table is ignored, and the step succeeds.
    const std::vector<errorCase> cases = {
        {"column upgrade on a view stops", "CREATE VIEW media AS SELECT 1 AS id",
         "Cannot add a column to a view", "metadata_overrides", false},
        {"core table stops", "CREATE TABLE other (n); CREATE INDEX media_sources ON other (n)",
         "there is already an index named media_sources", "movie_metadata", false},
        {"settings table is remembered, the rest still runs",
         "CREATE TABLE other (n); CREATE INDEX app_settings ON other (n)",
         "there is already an index named app_settings", "musicbrainz_album_metadata", true},
        {"late table is ignored", "CREATE TABLE other (n); CREATE INDEX tv_episode_manual ON other (n)",
         nullptr, "music_track_metadata", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::tempDir dir("schema-rule");
        auto database = db::database::open((dir.path() / "rule.db").string());
        ASSERT_TRUE(database->exec(c.setup));

        auto applied = server::applySchema(*database);
        if (c.expectedError) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error(), c.expectedError);
        } else {
            EXPECT_TRUE(applied) << applied.error();
        }
        std::string found;
        ASSERT_TRUE(database->forEach(
            "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?",
            [&](const db::statement& s) { found = s.columnText(0); }, c.createdAfter));
        // Whether the later table exists shows whether the statements after the failure ran.
        EXPECT_EQ(!found.empty(), c.laterStatementsRan);
    }
}

TEST_F(schemaTest, remoteDevicesTableHasItsLayoutAndIsIdempotent) {
    // A second call on a file where the table already exists must also succeed.
    for (int round = 0; round < 2; ++round) {
        auto created = server::createRemoteDevicesTable(*database_);
        ASSERT_TRUE(created) << created.error();
    }
    EXPECT_EQ(columnsOf("remote_devices"), kRemoteDevices);
    // Only the device table exists here, so its token hash is the one unique column found.
    EXPECT_EQ(uniqueColumns(), (std::vector<std::string>{"remote_devices.token_hash"}));
}

}  // namespace
