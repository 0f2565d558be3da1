// The identity, health and configuration endpoints, and the machine figures behind health.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "server/server.h"

namespace server {

/// GET /api/v1/server: the constant identity clients recognise a server by.
void serverIdentity(server& s, http::response& w, http::request& r);
/// GET /api/v1/health: liveness with CPU, memory, uptime, disk and tool availability.
void health(server& s, http::response& w, http::request& r);
/// GET /api/v1/config: folders, catalogue size and the last scan.
void config(server& s, http::response& w, http::request& r);

struct systemUsageFigures {
    double cpuPercent = 0;
    uint64_t memoryUsed = 0;
    uint64_t memoryAvailable = 0;
};
/// CPU use since the previous sample (any caller's) and physical memory. The first sample gives 0.
systemUsageFigures systemUsage(server& s);

/// The CPU percent between a previous sample and a new one (0 when it cannot be told), the rule
/// systemUsage applies.
double cpuPercentBetween(uint64_t previousTotal, uint64_t previousIdle, uint64_t total, uint64_t idle);

struct extendedUsageFigures {
    double uptimeSeconds = 0;
    double networkDownMbps = 0;
    double networkUpMbps = 0;
    uint64_t storageFree = 0;
    uint64_t storageTotal = 0;
};
/// Uptime, network rates (always 0) and the data folder's volume.
extendedUsageFigures extendedSystemUsage(const server& s);

/// Whether the executable search path resolves `program`.
bool commandOK(std::string_view program);

}  // namespace server
