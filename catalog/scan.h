// The full library scan and the scan controls every scan shares: the published scan state, the
// registry of cancel handles through which running scans are stopped, and the scan roots.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "catalog/probe.h"
#include "catalog/scan_result.h"
#include "db/database.h"
#include "platform/cancel.h"
#include "server/server.h"

namespace catalog {

/// The catalogue row written for one media file.
struct mediaRow {
    std::string path;
    std::string name;  ///< file name without its extension
    std::string kind;  ///< mediaKind of the path
    int64_t size = 0;
    probeResult probe;
    std::string updatedAt;       ///< the scan mark
    int64_t fileModifiedAt = 0;  ///< Unix milliseconds
    int64_t discoveredAt = 0;    ///< Unix milliseconds; used only when the row is new
};

/// Inserts the row, or updates the row with the same path. An existing row keeps its id and its
/// discovered_at, except that a discovered_at of 0 (a row older than that column) becomes the
/// file's modification time.
std::expected<void, std::string> upsertMedia(db::database& db, const mediaRow& row);

/// Replaces the published scan state (s.lastScan) with `state`.
void publishScan(server::server& s, const scanResult& state);

/// Stores `handle` under `key` ("full", or "source:" and a source id), replacing and giving back
/// the handle stored there before, if any.
std::optional<platform::cancelSource> registerScanCancel(server::server& s, const std::string& key,
                                                         platform::cancelSource handle);

/// Removes the entry under `key`.
void unregisterScanCancel(server::server& s, const std::string& key);

/// Removes the entry under `key` only while it still holds `handle`, so a scan that ends does not
/// take away the handle of a later scan registered under the same key.
void unregisterScanCancel(server::server& s, const std::string& key, const platform::cancelSource& handle);

/// The folders that are scanned and served: the library folder first, always; then the mount path
/// of every enabled source without a connection error, in database order, empty ones skipped.
/// When the sources cannot be read, the library folder alone.
std::vector<std::string> scanRoots(server::server& s);

/// Runs one full scan: walks every scan root, probes and writes every media file, then removes
/// every row the scan did not write (only when the whole walk succeeded). Waits for a full scan
/// already running. Publishes its progress and gives back its final state, whose Error is set
/// when the walk, a write or the removal failed, or "context canceled" when `cancel` fired.
scanResult scanLibrary(server::server& s, platform::cancelToken cancel);

}  // namespace catalog
