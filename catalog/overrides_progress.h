// Two small write paths on single catalogue items: an administrator's title, type and year
// override, and a client's playback position per profile (which also refreshes its playback entry).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "server/server.h"
#include "text/json.h"

namespace catalog {

/// A saved position, as stored and as sent.
struct progress {
    int64_t MediaID = 0;    ///< "media_id"
    std::string Profile;    ///< "profile", used exactly as received
    int64_t Position = 0;   ///< "position_ms"
    std::string UpdatedAt;  ///< "updated_at", left out when empty
};

/// {"media_id","profile","position_ms","updated_at"?}.
text::json toJSON(const progress& p);

/// An override request: every member trimmed, the type lower-cased.
struct metadataUpdate {
    std::string title;
    std::string media_type;
    std::string year;
};

/// Reads an override body's first JSON value (absent members are empty, other keys ignored) and
/// checks it: "invalid metadata" for a body that cannot be read or a member that is not text,
/// "media_type must be movie, series, or music", "invalid year" (not a signed 64-bit decimal).
std::expected<metadataUpdate, std::string> readMetadataUpdate(std::string_view body);

/// PATCH /api/v1/library/{id}/metadata: replaces all three overrides of an existing item at once;
/// answers {"media_id":id,"updated":true}. 400 "invalid media id" or the body's message, 404 when
/// the item has no row, 500 with the database's text.
void updateMetadata(server::server& s, http::response& w, http::request& r);

/// GET /api/v1/progress/{profile}/{id}: the saved position, or position 0 without "updated_at"
/// when none is saved. The item's existence is not checked.
void getProgress(server::server& s, http::response& w, http::request& r);

/// PUT /api/v1/progress/{profile}/{id}: stores the body's "position_ms" (a whole number, 0 or more,
/// 0 when absent) under the path's id and profile, refreshes the caller's playback entry with the
/// position, and answers the stored record. 400 "invalid media id" / "invalid progress", 500 with
/// the database's text.
void putProgress(server::server& s, http::response& w, http::request& r);

}  // namespace catalog
