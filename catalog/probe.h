// What a media file contains, as the external tool ffprobe reports it: container, first video and
// audio codec, duration and the artist, album and title tags.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel.h"

namespace catalog {

/// The condensed probe report of one file. All texts empty and the duration 0 when nothing is known.
struct probeResult {
    std::string Container;  ///< format name exactly as the tool reports it ("mov,mp4,m4a,3gp,3g2,mj2")
    std::string Video;      ///< codec of the first video stream
    std::string Audio;      ///< codec of the first audio stream
    std::string Artist;     ///< artist after the music name rules
    std::string Album;
    std::string Title;
    int64_t DurationMs = 0;

    bool operator==(const probeResult&) const = default;
};

/// The arguments ffprobe is run with for `path` (the path last, as one argument).
std::vector<std::string> probeArguments(const std::string& path);

/// Runs "ffprobe" (found on the search path, never through a shell) on one file and condenses its
/// report. The child is killed when `cancel` fires. Errors: the start or exit error of the tool
/// ("exit status 1", "signal: killed", `exec: "ffprobe": executable file not found in $PATH`),
/// "context canceled" when `cancel` had fired before the start, or the report's decoding error.
/// A failure never gives a partly filled result.
std::expected<probeResult, std::string> probe(platform::cancelToken cancel, const std::string& path);

/// Condenses the tool's JSON report for the file at `path` (the path feeds the artist rules).
/// Fails with the decoding error when the report is not JSON of the expected shape.
std::expected<probeResult, std::string> readProbeReport(std::string_view report, std::string_view path);

}  // namespace catalog
