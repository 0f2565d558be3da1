// The two in-memory activity records the server keeps: one playback entry per client and item, and
// one transcode session per ffmpeg run. Both tables live on the server record and are never stored.
#pragma once

#include <cstdint>
#include <string>

#include "text/json.h"

namespace playback {

/// One client playing one item: made by the first touch of a direct play, transcode or progress
/// save, kept fresh by later touches and dropped by a listing a day after the last one. The members
/// keep the names of the JSON record they become.
struct playbackSession {
    std::string id;  ///< "<media id>@<client address>"
    int64_t media_id = 0;
    std::string name;
    std::string kind;
    std::string mode;   ///< "Direct Play", "Transcode", or the mode the entry was made with
    std::string state;  ///< "playing" or "stopped"
    std::string client;
    std::string address;
    std::string container;
    std::string video_codec;
    std::string audio_codec;
    int64_t duration_ms = 0;
    int64_t position_ms = 0;
    int64_t bitrate_kbps = 0;
    std::string started_at;  ///< RFC 3339, UTC, whole seconds
    std::string last_seen_at;
    std::string ended_at;
};

/// One ffmpeg run, from the request that started it until a later run's retention removes it.
struct transcodeSession {
    std::string id;  ///< "<media id>-<start time in Unix nanoseconds>"
    int64_t media_id = 0;
    std::string name;
    std::string state;  ///< "running", "completed" or "failed"
    std::string video;  ///< encoder name (and bitrate cap)
    std::string audio;  ///< audio description
    std::string started_at;
    std::string ended_at;
    std::string error;
    std::string decode;
    std::string encode;  ///< encoder label and preset
};

/// The entry in declaration order; kind, container, the codecs, ended_at and the numbers other than
/// media_id are left out when empty or 0.
text::json toJSON(const playbackSession& entry);

/// The session in declaration order; ended_at and error are left out when empty.
text::json toJSON(const transcodeSession& session);

}  // namespace playback
