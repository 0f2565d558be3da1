// The catalogue listing, GET /api/v1/library: every media row turned into what a client shows (a
// display name, the library label of its source, TV identity and episode data in TV folders,
// artist, album and year in music folders, artwork and backdrop links), computed per request from
// the database with nothing cached.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <string>
#include <string_view>

#include "catalog/catalog_item.h"
#include "catalog/catalog_lookups.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"
#include "server/server.h"

namespace catalog {

/// TheTVDB's artwork server (scheme and host, no trailing slash): episode images stored as a path
/// beginning with "/" are completed with it.
inline constexpr std::string_view kTVDBArtworkBase = "https://artworks.thetvdb.com";

/// Reads every media row with its display name, type and movie data, ordered by display name
/// (byte-wise). Fails with the database's error text when the query fails or a row cannot be read.
std::expected<std::deque<item>, std::string> loadCatalogRows(db::database& database);

/// The library label of a file: its source's folder, else its share, else the library folder; of
/// that, the last path element ("Media/TV Shows" gives "TV Shows").
std::string libraryLabel(const catalogSource* source, std::string_view libraryFolder);

/// Fills the label, TV and music members of one row from the lookups. False when the item is left
/// out: with enabled sources, only files under one of them (with a folder or share) are listed.
bool labelCatalogItem(item& entry, const catalogLookups& lookups, std::string_view libraryFolder);

/// Labels each row and writes the JSON list of the kept ones to `w`, a chunk of about `chunkBytes`
/// at a time; stops early when the client goes away.
void writeCatalog(http::response& w, std::deque<item>& rows, const catalogLookups& lookups,
                  std::string_view libraryFolder, std::size_t chunkBytes = 64 * 1024);

/// Query-escapes a value: ASCII letters, digits, "-", "_", "." and "~" stay, a blank becomes "+",
/// every other byte "%" and two upper-case hexadecimal digits.
std::string queryEscape(std::string_view value);

/// Handler of GET /api/v1/library: the whole catalogue as one JSON list of items. Reads no query
/// parameters and no body. The list is sent only once every row has been read: a failing query or
/// unreadable row answers 500 with the error text.
void catalog(server::server& s, http::response& w, http::request& r);

}  // namespace catalog
