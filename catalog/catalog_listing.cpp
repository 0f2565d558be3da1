// Reading the catalogue rows and streaming the listing.
#include "catalog/catalog_listing.h"

#include <optional>

#include "http/reply.h"

namespace catalog {
namespace {

// The display name is the first non-empty of the override title, the TMDB title, the track title
// and the file name; the listing is ordered by it.
constexpr std::string_view kCatalogQuery =
    "SELECT m.id,COALESCE(NULLIF(o.title,''),NULLIF(mm.title,''),NULLIF(m.track_title,''),m.name),m.path,"
    "COALESCE(NULLIF(o.media_type,''),m.kind),m.size,m.container,m.video_codec,m.audio_codec,m.duration_ms,"
    "COALESCE(mm.tmdb_id,0),COALESCE(mm.year,''),COALESCE(mm.overview,''),"
    "CASE WHEN COALESCE(mm.poster_file,'')!='' THEN 1 ELSE 0 END,COALESCE(m.artist,''),COALESCE(m.album,''),"
    "COALESCE(m.file_modified_at,0),COALESCE(m.discovered_at,0) "
    "FROM media m LEFT JOIN metadata_overrides o ON o.media_id=m.id "
    "LEFT JOIN movie_metadata mm ON mm.media_id=m.id ORDER BY 2";

/// Fills `entry` from one row, or gives the reason the row cannot be read.
std::expected<void, std::string> readRow(const db::statement& row, item& entry) {
    constexpr int kIntegerColumns[] = {0, 4, 8, 9, 12, 15, 16};
    for (int column : kIntegerColumns) {
        if (!readInteger(row, column)) {
            return std::unexpected("catalogue row: column " + std::to_string(column) + " does not hold an integer");
        }
    }
    entry.ID = row.columnInt64(0);
    entry.Name = row.columnText(1);
    entry.Path = row.columnText(2);
    entry.Kind = row.columnText(3);
    entry.Size = row.columnInt64(4);
    entry.Container = row.columnText(5);
    entry.VideoCodec = row.columnText(6);
    entry.AudioCodec = row.columnText(7);
    entry.DurationMs = row.columnInt64(8);
    entry.TMDBID = row.columnInt64(9);
    entry.Year = row.columnText(10);
    entry.Overview = row.columnText(11);
    entry.HasPoster = row.columnInt64(12) != 0;
    entry.Artist = row.columnText(13);
    entry.Album = row.columnText(14);
    entry.FileModifiedAt = row.columnInt64(15);
    entry.DiscoveredAt = row.columnInt64(16);
    return {};
}

}  // namespace

std::expected<std::deque<item>, std::string> loadCatalogRows(db::database& database) {
    std::deque<item> rows;
    std::optional<std::string> unreadable;
    auto done = database.forEach(kCatalogQuery, [&](const db::statement& row) {
        // Filled in place: an item is large, and 100 000 of them are worth not copying.
        auto read = readRow(row, rows.emplace_back());
        if (read) return true;
        unreadable = std::move(read.error());
        return false;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (unreadable) return std::unexpected(std::move(*unreadable));
    return rows;
}

void writeCatalog(http::response& w, std::deque<item>& rows, const catalogLookups& lookups,
                  std::string_view libraryFolder, std::size_t chunkBytes) {
    w.header().set(http::bhttp::field::content_type, "application/json");
    std::string buffer;
    buffer.reserve(chunkBytes + 4096);
    buffer.push_back('[');
    bool first = true;
    // Each item leaves the list once written, so its memory is reused for the text that follows.
    for (; !rows.empty(); rows.pop_front()) {
        item& entry = rows.front();
        if (!labelCatalogItem(entry, lookups, libraryFolder)) continue;
        if (!first) buffer.push_back(',');
        first = false;
        appendItemJSON(buffer, entry);
        if (buffer.size() < chunkBytes) continue;
        if (!w.write(buffer)) return;  // the client went away
        buffer.clear();
    }
    buffer += "]\n";  // the same final line feed as every JSON reply
    w.write(buffer);
}

void catalog(server::server& s, http::response& w, http::request&) {
    const catalogLookups lookups = loadCatalogLookups(*s.db);
    auto rows = loadCatalogRows(*s.db);
    if (!rows) {
        http::writeError(w, 500, rows.error());
        return;
    }
    writeCatalog(w, *rows, lookups, s.library);
}

}  // namespace catalog
