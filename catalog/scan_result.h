// The state of the running or last library scan, full or incremental, as every scan publishes it.
#pragma once

#include <cstdint>
#include <string>

#include "text/json.h"

namespace catalog {

/// One published scan state. The members keep the names of the JSON record they become.
struct scanResult {
    int64_t Scanned = 0;     ///< files written
    int64_t Checked = 0;     ///< media files looked at (incremental scans)
    std::string Source;      ///< source of an incremental scan; empty for a full scan
    int64_t Removed = 0;     ///< stale rows removed
    bool Running = false;
    std::string Current;     ///< file being handled or phase text
    std::string StartedAt;   ///< RFC 3339, UTC, seconds
    std::string EndedAt;
    std::string Error;       ///< why a scan failed or stopped
};

/// {"scanned","checked","source"?,"removed","running","current"?,"started_at"?,"ended_at"?,"error"?}
/// in that order; the marked members are left out when empty.
text::json toJSON(const scanResult& r);

}  // namespace catalog
