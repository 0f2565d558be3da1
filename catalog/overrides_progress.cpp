// Metadata overrides and playback progress: validation first, then one statement per request, so
// nothing is ever partly written.
#include "catalog/overrides_progress.h"

#include <chrono>
#include <optional>

#include "http/reply.h"
#include "playback/activity.h"
#include "playback/media_path.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace catalog {
namespace {

// Byte limits handed to readBody; any failure of readBody, whatever its cause, is answered with
// the handler's generic 400 message.
constexpr std::size_t kMetadataBodyLimit = 8192;
constexpr std::size_t kProgressBodyLimit = 4096;

// The current time in RFC 3339 form at UTC, taken at the moment of each write for the updated_at
// columns.
std::string nowText() { return text::rfc3339UTC(std::chrono::system_clock::now()); }

/// Reads a progress body into a record; any member of the wrong type fails the whole body.
std::expected<progress, std::string> readProgress(std::string_view body) {
    // Only the body's first JSON value is decoded; its error text is passed on here, though
    // putProgress answers every failure with "invalid progress".
    auto value = text::decodeFirstValue(body);
    if (!value) return std::unexpected(value.error());
    progress p;
    // All four readMember calls run while the list is built, so every member is read before any
    // result is checked; the first failure in list order gives the error, and absent members keep
    // the record's defaults (0 and empty).
    for (auto read : {text::readMember(*value, "media_id", p.MediaID), text::readMember(*value, "profile", p.Profile),
                      text::readMember(*value, "position_ms", p.Position),
                      text::readMember(*value, "updated_at", p.UpdatedAt)}) {
        if (!read) return std::unexpected(read.error());
    }
    return p;
}

}  // namespace

text::json toJSON(const progress& p) {
    text::json out = text::json::object();
    out["media_id"] = p.MediaID;
    out["profile"] = p.Profile;
    out["position_ms"] = p.Position;
    // In getProgress UpdatedAt stays empty only when no row was found, so the key's presence shows
    // whether a position was ever saved.
    if (!p.UpdatedAt.empty()) out["updated_at"] = p.UpdatedAt;
    return out;
}

std::expected<metadataUpdate, std::string> readMetadataUpdate(std::string_view body) {
    auto value = text::decodeFirstValue(body);
    // Decoding and type failures all collapse into the one text "invalid metadata"; only the type
    // and year checks have messages of their own.
    if (!value) return std::unexpected("invalid metadata");
    metadataUpdate update;
    for (auto read : {text::readMember(*value, "title", update.title),
                      text::readMember(*value, "media_type", update.media_type),
                      text::readMember(*value, "year", update.year)}) {
        if (!read) return std::unexpected("invalid metadata");
    }
    // Trimming comes before the checks, so a member of only spaces counts as absent: " " for
    // media_type passes the type check and is stored empty.
    update.title = std::string(text::trimSpace(update.title));
    update.year = std::string(text::trimSpace(update.year));
    // Lower-casing before the comparison lets " Series " through, stored as "series".
    update.media_type = text::lowerCase(text::trimSpace(update.media_type));
    if (!update.media_type.empty() && update.media_type != "movie" && update.media_type != "series" &&
        update.media_type != "music") {
        return std::unexpected("media_type must be movie, series, or music");
    }
    // Any signed 64-bit decimal is a year here; it is stored as trimmed, not reformatted.
    if (!update.year.empty() && !playback::parseMediaID(update.year)) return std::unexpected("invalid year");
    return update;
}

void updateMetadata(server::server& s, http::response& w, http::request& r) {
    auto id = playback::parseMediaID(r.pathValue("id"));
    // Checks run in order of cost: path id, then body, then the item's row, so a malformed request
    // never reaches the database.
    if (!id) return http::writeError(w, 400, "invalid media id");
    auto body = r.readBody(kMetadataBodyLimit);
    if (!body) return http::writeError(w, 400, "invalid metadata");
    auto update = readMetadataUpdate(*body);
    if (!update) return http::writeError(w, 400, update.error());

    bool exists = false;
    // The callback stops after the first row, and exists stays false when there is none; a failed
    // query is answered 404 as well, not 500.
    auto checked = s.db->forEach("SELECT 1 FROM media WHERE id=?",
                                 [&](const db::statement&) {
                                     exists = true;
                                     return false;
                                 },
                                 *id);
    if (!checked || !exists) return http::writeNotFound(w);

    // One upsert writes all three columns together, so an empty member clears that override
    // instead of keeping the value stored before.
    auto written = s.db->execute(
        "INSERT INTO metadata_overrides(media_id,title,media_type,year,updated_at) VALUES(?,?,?,?,?) "
        "ON CONFLICT(media_id) DO UPDATE SET title=excluded.title,media_type=excluded.media_type,"
        "year=excluded.year,updated_at=excluded.updated_at",
        *id, update->title, update->media_type, update->year, nowText());
    if (!written) return http::writeError(w, 500, written.error());
    http::writeJSON(w, text::table({{"media_id", *id}, {"updated", true}}));
}

void getProgress(server::server& s, http::response& w, http::request& r) {
    auto id = playback::parseMediaID(r.pathValue("id"));
    if (!id) return http::writeError(w, 400, "invalid media id");
    // The record starts at position 0 with no updated_at; a found row overwrites both, so a
    // position never saved still answers 200.
    progress p{.MediaID = *id, .Profile = r.pathValue("profile")};
    // The conflict target (media_id, profile) used by putProgress makes this pair unique, so the
    // callback stops at the only possible row.
    auto read = s.db->forEach("SELECT position_ms,updated_at FROM progress WHERE media_id=? AND profile=?",
                              [&](const db::statement& row) {
                                  p.Position = row.columnInt64(0);
                                  p.UpdatedAt = row.columnText(1);
                                  return false;
                              },
                              p.MediaID, p.Profile);
    if (!read) return http::writeError(w, 500, read.error());
    http::writeJSON(w, toJSON(p));
}

void putProgress(server::server& s, http::response& w, http::request& r) {
    auto id = playback::parseMediaID(r.pathValue("id"));
    if (!id) return http::writeError(w, 400, "invalid media id");
    auto body = r.readBody(kProgressBodyLimit);
    if (!body) return http::writeError(w, 400, "invalid progress");
    auto p = readProgress(*body);
    // A negative position gets the same message as an unreadable body; 0 is accepted.
    if (!p || p->Position < 0) return http::writeError(w, 400, "invalid progress");

    // The path names the item and the profile, whatever the body says.
    p->MediaID = *id;
    p->Profile = r.pathValue("profile");
    // The server's time replaces any updated_at in the body, and the same text is both stored and
    // echoed in the answer.
    p->UpdatedAt = nowText();
    auto written = s.db->execute(
        "INSERT INTO progress(media_id,profile,position_ms,updated_at) VALUES(?,?,?,?) "
        "ON CONFLICT(media_id,profile) DO UPDATE SET position_ms=excluded.position_ms,updated_at=excluded.updated_at",
        p->MediaID, p->Profile, p->Position, p->UpdatedAt);
    if (!written) return http::writeError(w, 500, written.error());
    // Runs only after the row is written, since a failed write has already answered 500; the
    // position stored is the one reported.
    playback::touchPlayback(s, r, p->MediaID, "", p->Position);
    http::writeJSON(w, toJSON(*p));
}

}  // namespace catalog
