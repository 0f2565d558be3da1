// The scan endpoints: full scan, scan status and stop.
#include "catalog/scan_handlers.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "catalog/scan.h"
#include "http/reply.h"
#include "text/time_format.h"

namespace catalog {
namespace {

constexpr const char* kFullScanKey = "full";

/// Fires a cancel source from a callback.
struct fire {
    platform::cancelSource target;
    void operator()() { target.request_stop(); }
};

}  // namespace

void scan(server::server& s, http::response& w, http::request& r) {
    // `stop` is what the registry fires; the scan itself runs on `run`, which also fires when the
    // client goes away. Keeping the two apart means a hang-up never reaches the relay below.
    platform::cancelSource stop;
    platform::cancelSource run;
    platform::cancelCallback<fire> onStop(stop.get_token(), fire{run});
    platform::cancelCallback<fire> onHangup(r.cancel, fire{run});

    // A full scan waiting behind a running one replaces its registry entry; relaying a stop to the
    // replaced handle lets one stop end both instead of leaving the running scan unstoppable.
    std::optional<platform::cancelSource> replaced = registerScanCancel(s, kFullScanKey, stop);
    std::optional<platform::cancelCallback<fire>> relay;
    if (replaced) relay.emplace(stop.get_token(), fire{*replaced});

    scanResult result = scanLibrary(s, run.get_token());
    if (!result.Error.empty()) {
        http::writeError(w, 500, result.Error);
    } else {
        http::writeJSON(w, toJSON(result));
    }
    unregisterScanCancel(s, kFullScanKey, stop);
}

void scanStatus(server::server& s, http::response& w, http::request&) {
    scanResult state;
    {
        std::shared_lock lock(s.statusMu);
        state = s.lastScan;
    }
    http::writeJSON(w, toJSON(state));
}

void stopScans(server::server& s, http::response& w, http::request&) {
    std::vector<platform::cancelSource> handles;
    {
        std::lock_guard lock(s.scanCancelMu);
        for (const auto& [key, handle] : s.scanCancels) handles.push_back(handle);
    }
    // Fired outside the lock: a handle's callbacks may take it again.
    for (auto& handle : handles) handle.request_stop();
    {
        std::unique_lock lock(s.statusMu);
        s.lastScan.Running = false;
        s.lastScan.Error = "Cancelled by user";
        s.lastScan.EndedAt = text::rfc3339UTC(std::chrono::system_clock::now());
    }
    const auto cancelled = static_cast<int64_t>(handles.size());
    http::writeJSON(w, text::table({{"jobs_cancelled", cancelled}, {"stopped", cancelled > 0}}));
}

}  // namespace catalog
