/*
 * Builds the identity, health and config replies from constants, the database, the shared server
 * record and machine readings. Health takes CPU and memory from systemUsage, uptime and disk from
 * extendedSystemUsage, and probes nvidia-smi and ffmpeg. A reading that fails leaves its figure at
 * its default instead of failing the reply. The CPU figure compares against the previous sample
 * kept in the server record under cpuMu, which every caller shares.
 */
#include "server/service_endpoints.h"

#include "http/reply.h"
#include "platform/process.h"
#include "platform/system_stats.h"

namespace server {
namespace {

// Empty or all-whitespace input gives an empty string; otherwise both ends are cut, so "  abc\n"
// becomes "abc".
std::string trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(kSpace) - first + 1));
}

}  // namespace

void serverIdentity(server&, http::response& w, http::request&) {
    http::writeJSON(w, text::table({
                           {"api_version", 1},
                           {"capabilities", text::json::array({"library", "movies", "series", "music", "direct_play", "transcode",
                                             "progress"})},
                           {"minimum_client_version", "1.0.25"},
                           {"name", "Sorvane Network"},
                           {"protocol", "sorvane-link"},
                           {"source_type", "network"},
                       }));
}

// For a previous total of 1000 with 800 idle, then 1400 with 1100 idle, the deltas are 400 and
// 300, giving (400 − 300) / 400 × 100 = 25. A previous total of zero or a total that has not grown
// gives 0, and so does an idle count that went backwards.
double cpuPercentBetween(uint64_t previousTotal, uint64_t previousIdle, uint64_t total, uint64_t idle) {
    if (previousTotal == 0 || previousTotal >= total) return 0;
    uint64_t totalDelta = total - previousTotal;
    uint64_t idleDelta = idle - previousIdle;  // unsigned on purpose: a backwards idle count exceeds the total
    if (idleDelta > totalDelta) return 0;
    return static_cast<double>(totalDelta - idleDelta) / static_cast<double>(totalDelta) * 100;
}

systemUsageFigures systemUsage(server& s) {
    systemUsageFigures figures;
    if (auto cpu = platform::readCPUTimes()) {
        // The lock covers both the calculation and the store, so concurrent callers never measure
        // against a sample another caller is replacing. A failed read keeps the old sample and
        // reports 0.
        std::lock_guard lock(s.cpuMu);
        figures.cpuPercent = cpuPercentBetween(s.previousCPUTotal, s.previousCPUIdle, cpu->total, cpu->idle);
        s.previousCPUTotal = cpu->total;
        s.previousCPUIdle = cpu->idle;
    }
    if (auto memory = platform::readMemory()) {
        figures.memoryUsed = memory->total - memory->available;
        figures.memoryAvailable = memory->available;
    }
    return figures;
}

extendedUsageFigures extendedSystemUsage(const server& s) {
    extendedUsageFigures figures;
    if (auto ms = platform::uptimeMilliseconds()) {
        // Whole seconds and the millisecond remainder are converted separately, so 90061 ms gives
        // 90 + 0.061 = 90.061.
        figures.uptimeSeconds = static_cast<double>(*ms / 1000) + static_cast<double>(*ms % 1000) / 1000.0;
    }
    if (auto disk = platform::readDiskSpace(s.data)) {
        figures.storageFree = disk->freeAvailable;
        figures.storageTotal = disk->total;
    }
    return figures;
}

bool commandOK(std::string_view program) { return platform::commandFound(program); }

void health(server& s, http::response& w, http::request& r) {
    std::string gpuModel = "Unavailable";
    // A failed run keeps "Unavailable"; on success the output is trimmed of surrounding whitespace
    // such as a line break.
    if (auto out = platform::runCapture("nvidia-smi", {"--query-gpu=name", "--format=csv,noheader"}, r.cancel)) {
        gpuModel = trimSpace(*out);
    }
    auto usage = systemUsage(s);
    auto extended = extendedSystemUsage(s);
    // songs stays 0 when the count query fails, because that result is discarded.
    int64_t songs = 0;
    (void)s.db->forEach("SELECT COUNT(*) FROM media WHERE kind='music'",
                        [&](const db::statement& row) { songs = row.columnInt64(0); });
    // This checks only that nvidia-smi is found, so gpu can be true while gpu_model is
    // "Unavailable".
    bool gpu = commandOK("nvidia-smi");
    bool ffmpeg = commandOK("ffmpeg");

    http::writeJSON(w, text::table({
                           {"cpu_percent", usage.cpuPercent},
                           {"ffmpeg", ffmpeg},
                           {"gpu", gpu},
                           {"gpu_model", gpuModel},
                           {"memory_available", usage.memoryAvailable},
                           {"memory_used", usage.memoryUsed},
                           {"network_down_mbps", extended.networkDownMbps},
                           {"network_up_mbps", extended.networkUpMbps},
                           {"service", "sorvane-network"},
                           {"songs", songs},
                           {"status", "ok"},
                           {"storage_free", extended.storageFree},
                           {"storage_total", extended.storageTotal},
                           {"uptime_seconds", extended.uptimeSeconds},
                           {"version", "0.1.6"},
                       }));
}

void config(server& s, http::response& w, http::request&) {
    int64_t items = 0;
    int64_t bytes = 0;
    auto counted = s.db->forEach("SELECT COUNT(*),COALESCE(SUM(size),0) FROM media", [&](const db::statement& row) {
        items = row.columnInt64(0);
        bytes = row.columnInt64(1);
    });
    // A failed query reports zeros even if the callback had already set values.
    if (!counted) items = bytes = 0;
    catalog::scanResult scan;
    {
        // The scan result is copied under the shared lock and serialised after the lock is
        // released, keeping the lock short.
        std::shared_lock lock(s.statusMu);
        scan = s.lastScan;
    }
    http::writeJSON(w, text::table({
                           {"bytes", bytes},
                           {"cache", s.cache},
                           {"items", items},
                           {"library", s.library},
                           {"scan", toJSON(scan)},
                       }));
}

}  // namespace server
