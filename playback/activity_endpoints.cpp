// The activity records as JSON and the three activity endpoints.
#include "http/reply.h"
#include "playback/activity.h"
#include "playback/media_path.h"

namespace playback {
namespace {

// Empty text fields are left out of the object instead of being written as "".
void putText(text::json& out, const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
}

// Zero numbers are left out, so a duration, position or bitrate of 0 does not appear at all.
void putNumber(text::json& out, const char* key, int64_t value) {
    if (value != 0) out[key] = value;
}

}  // namespace

text::json toJSON(const playbackSession& entry) {
    text::json out = text::json::object();
    // id, media_id, name, mode, state, client, address, started_at and last_seen_at are always
    // written, even when empty.
    out["id"] = entry.id;
    out["media_id"] = entry.media_id;
    out["name"] = entry.name;
    putText(out, "kind", entry.kind);
    out["mode"] = entry.mode;
    out["state"] = entry.state;
    out["client"] = entry.client;
    out["address"] = entry.address;
    putText(out, "container", entry.container);
    putText(out, "video_codec", entry.video_codec);
    putText(out, "audio_codec", entry.audio_codec);
    putNumber(out, "duration_ms", entry.duration_ms);
    putNumber(out, "position_ms", entry.position_ms);
    putNumber(out, "bitrate_kbps", entry.bitrate_kbps);
    out["started_at"] = entry.started_at;
    out["last_seen_at"] = entry.last_seen_at;
    // ended_at appears only while it is set, and refresh clears it on each touch.
    putText(out, "ended_at", entry.ended_at);
    return out;
}

text::json toJSON(const transcodeSession& session) {
    text::json out = text::json::object();
    out["id"] = session.id;
    out["media_id"] = session.media_id;
    out["name"] = session.name;
    out["state"] = session.state;
    out["video"] = session.video;
    out["audio"] = session.audio;
    out["started_at"] = session.started_at;
    // The ended_at and error keys appear only when their text is not empty.
    putText(out, "ended_at", session.ended_at);
    putText(out, "error", session.error);
    out["decode"] = session.decode;
    out["encode"] = session.encode;
    return out;
}

void playbackActivity(server::server& s, http::response& w, http::request&) {
    text::json list = text::json::array();
    // The listing applies the idle and expiry rules at the current time, so this GET also drops
    // expired entries from the table.
    for (const playbackSession& entry : listPlaybacks(s, std::chrono::system_clock::now())) {
        list.push_back(toJSON(entry));
    }
    http::writeJSON(w, list);
}

void stopPlayback(server::server& s, http::response& w, http::request& r) {
    auto mediaID = parseMediaID(r.pathValue("id"));
    // A path id that is not a signed 64-bit decimal gets 400 before any table work.
    if (!mediaID) return http::writeError(w, 400, "invalid media id");
    // Keyed by the caller's own address: a client can stop only its own entry.
    endPlayback(s, playbackID(*mediaID, playbackAddress(r)));
    // The answer is the same whether or not an entry was found.
    http::writeJSON(w, text::table({{"stopped", true}, {"media_id", *mediaID}}));
}

void transcodeActivity(server::server& s, http::response& w, http::request&) {
    text::json list = text::json::array();
    for (const transcodeSession& session : listTranscodes(s)) list.push_back(toJSON(session));
    http::writeJSON(w, list);
}

}  // namespace playback
