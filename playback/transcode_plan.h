// What a transcode runs: the transcoding choices read from the settings, and the exact ffmpeg
// argument list with the texts the session record shows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/server.h"

namespace playback {

/// The six transcoding settings, each with its fallback; the transcoder uses the first five.
struct transcodeChoices {
    std::string mode;          ///< transcode_mode, "auto"
    std::string gpu;           ///< transcode_gpu, "0"
    std::string preset;        ///< transcode_preset, "balanced"
    std::string audio;         ///< transcode_audio, "aac"
    std::string audioBitrate;  ///< transcode_audio_bitrate, "192k"
    std::string lanPolicy;     ///< transcode_lan_policy, "direct_preferred"
};

/// Reads the six settings at the time of use, so a change applies to the next transcode.
transcodeChoices transcodeChoice(server::server& s);

/// Whether to encode with NVENC: never in mode "cpu", in mode "auto" only when `gpuPresent` says
/// so (called only then, since it runs nvidia-smi), and in any other mode ("nvidia") always.
bool usesNVENC(std::string_view mode, const std::function<bool()>& gpuPresent);

/// The ffmpeg arguments of one transcode and the texts of its session record.
struct transcodePlan {
    std::vector<std::string> args;
    std::string video;   ///< "libx264" or "h264_nvenc", followed by " • <rate>k" under a bitrate cap
    std::string audio;   ///< "copy / no audio transcode" or "aac stereo / 48 kHz / <bitrate>"
    std::string encode;  ///< "CPU / software • <preset>" or "NVIDIA GPU / NVENC • <preset>"
};

/// Builds the argument list for the file at `path`. `startMs` adds a seek before the input when it
/// is a decimal integer of at least 1 (905 gives "-ss" "0.905"); `maxBitrateMbps` adds "-b:v",
/// "-maxrate" (1000 × M, "k") and "-bufsize" (2000 × M) when it is a finite decimal number above 0.
/// Anything else in either adds nothing.
transcodePlan planTranscode(const std::string& path, const std::optional<std::string>& startMs,
                            const std::optional<std::string>& maxBitrateMbps, const transcodeChoices& choice,
                            bool nvenc);

}  // namespace playback
