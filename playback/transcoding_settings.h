// The transcoding settings endpoint: the twenty transcoding fields, their settings keys and
// fallbacks, and the validation of a save.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "playback/gpu.h"
#include "server/server.h"
#include "text/json.h"

namespace playback {

/// The transcoding settings as the endpoint reads and writes them. Only mode, gpu_index, preset,
/// audio and audio_bitrate change what the transcoder does; the rest is stored for the console.
struct transcodeSettings {
    std::string mode;                      ///< transcode_mode: "auto", "nvidia", "cpu"
    std::string gpu_index;                 ///< transcode_gpu
    std::string preset;                    ///< transcode_preset: "fast", "balanced", "quality"
    std::string audio;                     ///< transcode_audio: "copy", "aac"
    std::string audio_bitrate;             ///< transcode_audio_bitrate: "128k", "192k", "256k"
    std::string lan_policy;                ///< transcode_lan_policy: "direct_preferred", "allow"
    std::string temp_directory;            ///< transcode_temp
    std::string downloads_temp_directory;  ///< downloads_temp
    int64_t throttle_buffer = 0;           ///< transcode_throttle: 0 to 3600
    std::string background_preset;         ///< transcode_background_preset
    bool hdr_tonemapping = false;          ///< transcode_hdr
    std::string tonemapping_algorithm;     ///< transcode_tonemap_algorithm
    bool disable_video = false;            ///< transcode_disable_video
    bool hardware_decode = false;          ///< transcode_hw_decode
    bool hardware_encode = false;          ///< transcode_hw_encode
    std::string hevc_encoding;             ///< transcode_hevc
    bool hevc_optimization = false;        ///< transcode_hevc_optimize
    int64_t max_gpu = 0;                   ///< transcode_max_gpu: 0 or more
    int64_t max_cpu = 0;                   ///< transcode_max_cpu: 0 or more
    int64_t max_background = 0;            ///< transcode_max_background: 0 or more
};

/// The stored settings, each absent or empty value read as its fallback.
transcodeSettings readTranscodeSettings(server::server& s);

/// The twenty members under their JSON keys, in declaration order.
text::json toJSON(const transcodeSettings& settings);

/// Reads a save request's first JSON value; members left out stay empty, 0 or false. Fails on
/// malformed JSON, a value that is not an object (null reads as empty) or a member of the wrong type.
std::expected<transcodeSettings, std::string> decodeTranscodeSettings(std::string_view body);

/// The first rule a save breaks, as its 400 message ("invalid hardware mode", ..., "selected GPU is
/// not available"), or nullopt. `gpus` is what detectedGPUs found.
std::optional<std::string> validateTranscodeSettings(const transcodeSettings& settings,
                                                     const std::vector<gpuChoice>& gpus);

/// Stores all twenty values (texts unchanged, booleans "true"/"false", integers in decimal),
/// stopping at the first failure.
std::expected<void, std::string> saveTranscodeSettings(server::server& s, const transcodeSettings& settings);

/// GET and PUT /api/v1/settings/transcoding. GET (and HEAD) answers the settings with "gpus" and
/// "ffmpeg_available"; any other method saves a body of at most 32768 bytes and answers
/// {"saved":true}, or 400 with the first rule broken ("invalid settings" for a body that cannot be
/// read), or 500 with the store's error.
void transcodingSettings(server::server& s, http::response& w, http::request& r);

}  // namespace playback
