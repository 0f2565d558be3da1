// Loading the listing's lookup tables, one statement per table on one leased connection.
#include "catalog/catalog_lookups.h"

#include <sqlite3.h>

#include "text/unicode.h"

namespace catalog {
namespace {

/// Runs `sql` and hands each row to `load`; when the statement fails, `table` is emptied again so a
/// half-read table never looks complete.
template <class Table, class Load>
void fill(db::connection& conn, std::string_view sql, Table& table, Load load) {
    // Each row of the statement is handed to `load`; the lambda returns nothing, so every row is
    // read until the end or a failure.
    auto done = conn.forEach(sql, [&](const db::statement& row) { load(row); });
    // Rows already stored before the failure are dropped, so the listing sees either the whole
    // table or none of it. The caller still goes on to its next statement.
    if (!done) table.clear();
}

void loadSources(db::connection& conn, catalogLookups& lookups) {
    // Ordering by mount length, longest first, makes the first prefix match in
    // catalogLookups::source the deepest mount. A file under both "/media/tv/kids" and "/media/tv"
    // goes to the first.
    fill(conn, "SELECT folder,share_name,mount_path FROM media_sources WHERE enabled=1 ORDER BY length(mount_path) DESC",
         lookups.sources, [&](const db::statement& row) {
             std::string mount = row.columnText(2);
             // The mount is lower-cased once here, so source() only has to lower-case the file
             // path on each call.
             std::string lower = text::lowerCase(mount);
             lookups.sources.push_back({row.columnText(0), row.columnText(1), std::move(mount), std::move(lower)});
         });
}

void loadTV(db::connection& conn, catalogLookups& lookups) {
    fill(conn, "SELECT series_key,title FROM tv_series_metadata", lookups.seriesTitles,
         [&](const db::statement& row) { lookups.seriesTitles[row.columnText(0)] = row.columnText(1); });
    // Keyed by media id through operator[], so when two rows share an id the later row wins.
    fill(conn, "SELECT media_id,series_key,season_number,episode_number FROM tv_episode_overrides", lookups.tvOverrides,
         [&](const db::statement& row) {
             auto id = readInteger(row, 0);
             auto season = readInteger(row, 2);
             auto episode = readInteger(row, 3);
             // A row with a non-integer id, season or episode is skipped alone; the rest of the
             // table still loads.
             if (!id || !season || !episode) return;
             lookups.tvOverrides[*id] = {row.columnText(1), *season, *episode};
         });
    fill(conn, "SELECT series_key,season_number,episode_number,title,overview,image_url FROM tv_episode_metadata",
         lookups.episodes, [&](const db::statement& row) {
             auto season = readInteger(row, 1);
             auto episode = readInteger(row, 2);
             if (!season || !episode) return;
             // The key lower-cases the series, so "Show"/1/2 and "show"/1/2 land on one entry (the
             // later row wins), and the listing finds it whatever the case of its own key.
             lookups.episodes[catalogEpisodeKey(row.columnText(0), *season, *episode)] = {
                 row.columnText(3), row.columnText(4), row.columnText(5)};
         });
    fill(conn, "SELECT media_id,title,overview,image_url FROM tv_episode_manual", lookups.manual,
         [&](const db::statement& row) {
             auto id = readInteger(row, 0);
             if (!id) return;
             lookups.manual[*id] = {row.columnText(1), row.columnText(2), row.columnText(3)};
         });
}

void loadMusic(db::connection& conn, catalogLookups& lookups) {
    // Every matched track is recorded here, including those with empty art; the next statement
    // keeps only tracks that have an art file.
    fill(conn, "SELECT media_id FROM music_track_metadata", lookups.musicMatched, [&](const db::statement& row) {
        if (auto id = readInteger(row, 0)) lookups.musicMatched.insert(*id);
    });
    fill(conn, "SELECT media_id,art_file FROM music_track_metadata WHERE art_file!=''", lookups.trackArt,
         [&](const db::statement& row) {
             if (auto id = readInteger(row, 0)) lookups.trackArt[*id] = row.columnText(1);
         });
    // The LEFT JOIN keeps artists with no detail row, and COALESCE turns their missing genre,
    // style and mood into empty text.
    fill(conn,
         "SELECT a.artist_key,a.biography,COALESCE(d.genre,''),COALESCE(d.style,''),COALESCE(d.mood,'') "
         "FROM music_artist_metadata a LEFT JOIN audiodb_artist_details d ON d.artist_key=a.artist_key",
         lookups.artists, [&](const db::statement& row) {
             lookups.artists[row.columnText(0)] = {row.columnText(1), row.columnText(2), row.columnText(3),
                                                   row.columnText(4)};
         });
    // Done without fill because one statement fills two tables; on failure both are cleared
    // together so they never disagree.
    auto loaded = conn.forEach("SELECT album_key,release_date FROM musicbrainz_album_metadata",
                               [&](const db::statement& row) {
                                   std::string key = row.columnText(0);
                                   lookups.albumMatched.insert(key);
                                   lookups.albums[std::move(key)] = row.columnText(1);
                               });
    if (!loaded) {
        lookups.albums.clear();
        lookups.albumMatched.clear();
    }
}

}  // namespace

const catalogSource* catalogLookups::source(std::string_view path) const {
    // With no sources, the path is not lower-cased at all.
    if (sources.empty()) return nullptr;
    const std::string lower = text::lowerCase(path);
    for (const catalogSource& candidate : sources) {
        // An empty mount is passed over because it would be a prefix of every path. The scan is
        // linear, and the first hit is the longest mount because of the load order.
        if (!candidate.mountLower.empty() && lower.starts_with(candidate.mountLower)) return &candidate;
    }
    return nullptr;
}

std::string catalogEpisodeKey(std::string_view series, int64_t season, int64_t episode) {
    std::string key = text::lowerCase(series);
    // The NUL separators keep the parts apart: series "a", season 12, episode 3 and series "a1",
    // season 2, episode 3 would both read "a123" without them.
    key.push_back('\0');
    key += std::to_string(season);
    key.push_back('\0');
    key += std::to_string(episode);
    return key;
}

catalogLookups loadCatalogLookups(db::database& database) {
    catalogLookups lookups;
    // One connection is leased for all nine statements and returned when `leased` goes out of
    // scope.
    auto leased = database.acquire();
    if (!leased) return lookups;  // every table stays empty; the main query reports the failure
    loadSources(**leased, lookups);
    loadTV(**leased, lookups);
    loadMusic(**leased, lookups);
    return lookups;
}

std::optional<int64_t> readInteger(const db::statement& row, int index) {
    // This tests the storage class of the current row's value, so a REAL 2.0 or the text "2"
    // counts as unreadable rather than being converted.
    if (sqlite3_column_type(row.handle(), index) != SQLITE_INTEGER) return std::nullopt;
    return row.columnInt64(index);
}

}  // namespace catalog
