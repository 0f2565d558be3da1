// Live transcodes: ffmpeg's MPEG-TS output piped into the response while it is produced, recorded
// as a transcode session and a "Transcode" playback entry.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "playback/sessions.h"
#include "server/server.h"

namespace playback {

/// Finished sessions kept: beyond this, each finished transcode removes one finished session.
inline constexpr std::size_t kTranscodeRetention = 25;

/// When `table` holds more than 25 sessions, removes the first session met that is not "running"
/// (possibly the one that just ended); at most one per call, none when all are running.
void pruneTranscodes(std::map<std::string, transcodeSession>& table);

/// GET /api/v1/transcode/{id}?start_ms=&max_bitrate_mbps=: 404 "404 page not found" when pathFor
/// refuses the id; otherwise 200, "Content-Type: video/mp2t", "X-Sorvane-Transcode: h264_nvenc/aac"
/// and ffmpeg's output, chunked, until ffmpeg ends or the client goes away (which kills ffmpeg at
/// once, also while it writes nothing). Runs and reaps ffmpeg on the request's own thread. A HEAD
/// request gets the headers and a playback touch but starts no ffmpeg.
void transcode(server::server& s, http::response& w, http::request& r);

}  // namespace playback
