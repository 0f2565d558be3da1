// Playback and transcode activity: how a client and its address are named, the calls that create,
// refresh and end playback entries, the listing's time-outs, and the three activity endpoints.
//
// Every operation takes playbackMu (exclusively) or transcodeMu only for its table work and never
// both; the catalogue read that fills a new entry happens outside the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "playback/sessions.h"
#include "server/server.h"

namespace playback {

/// The modes the streaming handlers record.
inline constexpr std::string_view kDirectPlayMode = "Direct Play";
inline constexpr std::string_view kTranscodeMode = "Transcode";

/// A playing entry silent for longer than this is listed as stopped.
inline constexpr std::chrono::seconds kPlaybackIdle{30};
/// An entry silent for this long or longer is dropped by the next listing.
inline constexpr std::chrono::hours kPlaybackExpiry{24};

/// The client's address: the first comma-separated piece of X-Forwarded-For, trimmed, when not
/// empty; otherwise the remote address cut before its last ':' with '[' and ']' stripped from
/// both ends (so "[::1]:555" gives "::1").
std::string playbackAddress(const http::request& r);

/// The client's display name: X-Sorvane-Client trimmed (any length), else User-Agent trimmed and
/// cut to its first 80 bytes, else "Unknown client".
std::string playbackClient(const http::request& r);

/// The entry id of an item played from an address: "<media id>@<address>".
std::string playbackID(int64_t mediaID, std::string_view address);

/// Creates or refreshes the caller's entry for `mediaID` and gives its id. A new entry is filled
/// from the item's catalogue row (left empty when the row cannot be read). An empty `mode` keeps an
/// existing entry's mode ("Direct Play" for a new one); a negative `positionMs` gives no position.
std::string touchPlayback(server::server& s, const http::request& r, int64_t mediaID, std::string_view mode,
                          int64_t positionMs);

/// Marks the entry stopped (ended_at and last_seen_at now); an unknown id does nothing.
void endPlayback(server::server& s, const std::string& id);

/// The playback listing as of `now`: a playing entry silent for more than 30 seconds becomes
/// stopped with ended_at set to its last_seen_at; an entry silent for 24 hours or more (or whose
/// last_seen_at does not parse) is removed from the table and the answer. Table order.
std::vector<playbackSession> listPlaybacks(server::server& s, std::chrono::system_clock::time_point now);

/// A copy of every transcode session, in table order.
std::vector<transcodeSession> listTranscodes(server::server& s);

/// Holds one playback entry for the life of a response: touches it on construction and ends it on
/// destruction, however the response ends.
class playbackScope {
public:
    playbackScope(server::server& s, const http::request& r, int64_t mediaID, std::string_view mode);
    ~playbackScope();
    playbackScope(const playbackScope&) = delete;
    playbackScope& operator=(const playbackScope&) = delete;

    const std::string& id() const { return id_; }

private:
    server::server& server_;
    std::string id_;
};

/// GET /api/v1/activity/playback: the JSON array of playback entries after the time-outs.
void playbackActivity(server::server& s, http::response& w, http::request& r);

/// DELETE /api/v1/activity/playback/{id}: ends the entry of media {id} at the caller's own address;
/// answers {"media_id":id,"stopped":true} whether or not it existed, 400 "invalid media id".
void stopPlayback(server::server& s, http::response& w, http::request& r);

/// GET /api/v1/activity/transcodes: the JSON array of transcode sessions.
void transcodeActivity(server::server& s, http::response& w, http::request& r);

}  // namespace playback
