// The catalogue schema: every table of sorvane-network.db and the start-up step that creates or
// upgrades them.
//
// There is no schema version. Tables come from "CREATE TABLE IF NOT EXISTS" and columns that
// older files lack from one "ALTER TABLE ... ADD COLUMN" each, which on an up-to-date file fails
// harmlessly with "duplicate column name". Every file therefore ends with the same column order:
// a table's original columns first, then the added ones in the order they are added here.
#include "server/schema.h"

#include <array>
#include <optional>
#include <string_view>

namespace server {

namespace {

/// What a failing step does to the rest of the schema step.
enum class onError {
    stop,                 // give the error back at once
    stopUnlessDuplicate,  // as stop, but a column that already exists is the normal path
    rememberAndContinue,  // run the rest, then give this error back
    ignore,               // later upgrades: a failure surfaces when a query needs the table
};

struct schemaStep {
    std::string_view sql;
    onError rule;
};

// The order is part of the contract: the first tables must exist before their columns are added,
// and the error rules above are tied to these positions.
constexpr std::array kSteps = {
    schemaStep{"PRAGMA journal_mode=WAL; PRAGMA busy_timeout=120000;"
               "CREATE TABLE IF NOT EXISTS media ("
               "id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
               "kind TEXT NOT NULL, size INTEGER NOT NULL, container TEXT, video_codec TEXT, "
               "audio_codec TEXT, updated_at TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS progress ("
               "media_id INTEGER NOT NULL, profile TEXT NOT NULL, position_ms INTEGER NOT NULL, "
               "updated_at TEXT NOT NULL, PRIMARY KEY (media_id, profile));",
               onError::stop},
    schemaStep{"ALTER TABLE media ADD COLUMN duration_ms INTEGER NOT NULL DEFAULT 0",
               onError::stopUnlessDuplicate},
    schemaStep{"CREATE TABLE IF NOT EXISTS metadata_overrides ("
               "media_id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
               "media_type TEXT NOT NULL DEFAULT '', year TEXT NOT NULL DEFAULT '', "
               "updated_at TEXT NOT NULL)",
               onError::stop},
    schemaStep{"CREATE TABLE IF NOT EXISTS media_sources ("
               "id INTEGER PRIMARY KEY, name TEXT NOT NULL, source_type TEXT NOT NULL, "
               "host TEXT NOT NULL, share_name TEXT NOT NULL, folder TEXT NOT NULL, "
               "username TEXT NOT NULL, password_encrypted TEXT NOT NULL, mount_path TEXT NOT NULL, "
               "enabled INTEGER NOT NULL DEFAULT 1, last_error TEXT NOT NULL DEFAULT '', "
               "created_at TEXT NOT NULL)",
               onError::stop},
    schemaStep{"CREATE TABLE IF NOT EXISTS movie_metadata ("
               "media_id INTEGER PRIMARY KEY, tmdb_id INTEGER NOT NULL, title TEXT NOT NULL, "
               "year TEXT NOT NULL DEFAULT '', overview TEXT NOT NULL DEFAULT '', "
               "poster_file TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL)",
               onError::stop},
    schemaStep{"CREATE TABLE IF NOT EXISTS app_settings ("
               "setting_key TEXT PRIMARY KEY, value_encrypted TEXT NOT NULL, updated_at TEXT NOT NULL)",
               onError::rememberAndContinue},
    schemaStep{"ALTER TABLE media ADD COLUMN artist TEXT NOT NULL DEFAULT ''", onError::ignore},
    schemaStep{"ALTER TABLE media ADD COLUMN album TEXT NOT NULL DEFAULT ''", onError::ignore},
    schemaStep{"ALTER TABLE media ADD COLUMN track_title TEXT NOT NULL DEFAULT ''", onError::ignore},
    schemaStep{"ALTER TABLE media ADD COLUMN file_modified_at INTEGER NOT NULL DEFAULT 0", onError::ignore},
    schemaStep{"ALTER TABLE media ADD COLUMN discovered_at INTEGER NOT NULL DEFAULT 0", onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS tv_series_metadata ("
               "series_key TEXT PRIMARY KEY, tvdb_id INTEGER NOT NULL DEFAULT 0, "
               "title TEXT NOT NULL DEFAULT '', overview TEXT NOT NULL DEFAULT '', "
               "poster_file TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS music_artist_metadata ("
               "artist_key TEXT PRIMARY KEY, audiodb_id TEXT NOT NULL DEFAULT '', "
               "name TEXT NOT NULL DEFAULT '', biography TEXT NOT NULL DEFAULT '', "
               "art_file TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS music_album_metadata ("
               "album_key TEXT PRIMARY KEY, audiodb_id TEXT NOT NULL DEFAULT '', "
               "artist TEXT NOT NULL DEFAULT '', album TEXT NOT NULL DEFAULT '', "
               "overview TEXT NOT NULL DEFAULT '', art_file TEXT NOT NULL DEFAULT '', "
               "updated_at TEXT NOT NULL);",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS audiodb_artist_details ("
               "artist_key TEXT PRIMARY KEY, alternate_name TEXT NOT NULL DEFAULT '', "
               "genre TEXT NOT NULL DEFAULT '', style TEXT NOT NULL DEFAULT '', "
               "mood TEXT NOT NULL DEFAULT '', formed_year TEXT NOT NULL DEFAULT '', "
               "born_year TEXT NOT NULL DEFAULT '', died_year TEXT NOT NULL DEFAULT '', "
               "website TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL)",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS musicbrainz_artist_metadata ("
               "artist_key TEXT PRIMARY KEY, mbid TEXT NOT NULL DEFAULT '', "
               "name TEXT NOT NULL DEFAULT '', sort_name TEXT NOT NULL DEFAULT '', "
               "country TEXT NOT NULL DEFAULT '', artist_type TEXT NOT NULL DEFAULT '', "
               "disambiguation TEXT NOT NULL DEFAULT '', score INTEGER NOT NULL DEFAULT 0, "
               "updated_at TEXT NOT NULL)",
               onError::ignore},
    // Created on every start although nothing reads or writes it, so older files stay alike.
    schemaStep{"CREATE TABLE IF NOT EXISTS discogs_artist_metadata ("
               "artist_key TEXT PRIMARY KEY, discogs_id INTEGER NOT NULL DEFAULT 0, "
               "name TEXT NOT NULL DEFAULT '', real_name TEXT NOT NULL DEFAULT '', "
               "profile TEXT NOT NULL DEFAULT '', art_file TEXT NOT NULL DEFAULT '', "
               "updated_at TEXT NOT NULL)",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS tv_episode_metadata ("
               "series_key TEXT NOT NULL, season_number INTEGER NOT NULL, "
               "episode_number INTEGER NOT NULL, tvdb_id INTEGER NOT NULL DEFAULT 0, "
               "title TEXT NOT NULL DEFAULT '', overview TEXT NOT NULL DEFAULT '', "
               "image_url TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL, "
               "PRIMARY KEY (series_key, season_number, episode_number))",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS tv_episode_overrides ("
               "media_id INTEGER PRIMARY KEY, series_key TEXT NOT NULL, "
               "season_number INTEGER NOT NULL, episode_number INTEGER NOT NULL, "
               "updated_at TEXT NOT NULL)",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS tv_episode_manual ("
               "media_id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', "
               "overview TEXT NOT NULL DEFAULT '', image_url TEXT NOT NULL DEFAULT '', "
               "air_date TEXT NOT NULL DEFAULT '', source_url TEXT NOT NULL DEFAULT '', "
               "updated_at TEXT NOT NULL)",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS tv_season_metadata ("
               "series_key TEXT NOT NULL, season_number INTEGER NOT NULL, "
               "tvdb_id INTEGER NOT NULL DEFAULT 0, image_url TEXT NOT NULL DEFAULT '', "
               "updated_at TEXT NOT NULL, PRIMARY KEY (series_key, season_number))",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS music_track_metadata ("
               "media_id INTEGER PRIMARY KEY, mbid TEXT NOT NULL, title TEXT NOT NULL DEFAULT '', "
               "artist TEXT NOT NULL DEFAULT '', album TEXT NOT NULL DEFAULT '', "
               "updated_at TEXT NOT NULL)",
               onError::ignore},
    schemaStep{"CREATE TABLE IF NOT EXISTS musicbrainz_album_metadata ("
               "album_key TEXT PRIMARY KEY, mbid TEXT NOT NULL, title TEXT NOT NULL DEFAULT '', "
               "artist TEXT NOT NULL DEFAULT '', release_date TEXT NOT NULL DEFAULT '', "
               "primary_type TEXT NOT NULL DEFAULT '', art_file TEXT NOT NULL DEFAULT '', "
               "updated_at TEXT NOT NULL)",
               onError::ignore},
    schemaStep{"ALTER TABLE music_track_metadata ADD COLUMN release_id TEXT NOT NULL DEFAULT ''",
               onError::ignore},
    schemaStep{"ALTER TABLE music_track_metadata ADD COLUMN art_file TEXT NOT NULL DEFAULT ''",
               onError::ignore},
};

constexpr std::string_view kRemoteDevicesTable =
    "CREATE TABLE IF NOT EXISTS remote_devices ("
    "id INTEGER PRIMARY KEY, name TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE, "
    "created_at TEXT NOT NULL, last_used_at TEXT NOT NULL DEFAULT '')";

}  // namespace

std::expected<void, std::string> applySchema(db::database& database) {
    // One connection for the whole step: it runs alone at start-up, and the pragmas of the first
    // statement then apply to everything after it.
    auto leased = database.acquire();
    if (!leased) return std::unexpected(std::move(leased.error()));
    db::connection& conn = **leased;

    std::optional<std::string> remembered;
    for (const schemaStep& step : kSteps) {
        auto done = conn.exec(step.sql);
        if (done) continue;
        switch (step.rule) {
            case onError::stop:
                return std::unexpected(std::move(done.error()));
            case onError::stopUnlessDuplicate:
                if (done.error().find("duplicate column") == std::string::npos) {
                    return std::unexpected(std::move(done.error()));
                }
                break;
            case onError::rememberAndContinue:
                remembered = std::move(done.error());
                break;
            case onError::ignore:
                break;
        }
    }
    if (remembered) return std::unexpected(std::move(*remembered));
    return {};
}

std::expected<void, std::string> createRemoteDevicesTable(db::database& database) {
    return database.exec(kRemoteDevicesTable);
}

}  // namespace server
