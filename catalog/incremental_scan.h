// The incremental scan of one network-share source: walks the source's root, probes only files
// that are new or whose size or modification time changed, and never removes rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/cancel.h"
#include "server/server.h"

namespace catalog {

/// The label a source scan publishes: the folder trimmed of "/" and "\", its last element ("."
/// when empty). "TV/Kids/" gives "Kids".
std::string sourceLabel(std::string_view folder);

/// What runs after a clean walk: the music repair (waited for) when the folder names music, the
/// metadata job (not waited for) when it names movies. Both are installed by the subsystems that
/// build them; an empty hook is skipped.
struct sourceScanFollowUps {
    std::function<void(server::server&, platform::cancelToken)> repairMusic;
    std::function<void(server::server&)> startMovieMetadata;
};

/// Installs the follow-ups. Not thread-safe: call at start-up before any scan.
void setSourceScanFollowUps(sourceScanFollowUps followUps);

/// Scans enabled source `id` on the calling thread, publishing progress through the scan state and
/// stoppable by the cancel key "source:<id>" or by `parent`. Returns at once, changing nothing,
/// when a scan of that source is already running, and silently when the source does not exist or
/// is disabled.
void scanSourceIncremental(server::server& s, platform::cancelToken parent, int64_t id);

}  // namespace catalog
