// Machine figures for the health endpoint, read from Linux sources: CPU times, physical memory,
// time since boot and the free space of a volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// CPU time of all processors since boot, in 100-nanosecond units (the unit of the server's CPU
/// sample). idle includes time waiting for I/O; total includes idle.
struct cpuTimes {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;

    bool operator==(const cpuTimes&) const = default;
};

/// Physical memory in bytes. available is what can be given to programs without swapping.
struct memoryStatus {
    std::uint64_t total = 0;
    std::uint64_t available = 0;

    bool operator==(const memoryStatus&) const = default;
};

/// Size of the volume holding a path, in bytes. freeAvailable counts only the blocks an
/// unprivileged caller may use (without the space reserved for root).
struct diskSpace {
    std::uint64_t freeAvailable = 0;
    std::uint64_t total = 0;

    bool operator==(const diskSpace&) const = default;
};

/// Parses the first "cpu" line of a /proc/stat text with clock ticks of ticksPerSecond:
/// total = user+nice+system+idle+iowait+irq+softirq+steal, idle = idle+iowait. Fields a kernel
/// does not report count as 0, but user, nice, system and idle must be present.
std::optional<cpuTimes> parseCPUTimes(std::string_view procStat, long ticksPerSecond);

/// CPU times from /proc/stat.
std::optional<cpuTimes> readCPUTimes();

/// Parses MemTotal and MemAvailable (kB) of a /proc/meminfo text into bytes; both must be present.
std::optional<memoryStatus> parseMemory(std::string_view procMeminfo);

/// Physical memory from /proc/meminfo.
std::optional<memoryStatus> readMemory();

/// Milliseconds since the machine started, time spent suspended included (CLOCK_BOOTTIME).
std::optional<std::uint64_t> uptimeMilliseconds();

/// Free and total bytes of the volume holding path; nullopt when the path cannot be examined.
std::optional<diskSpace> readDiskSpace(const std::string& path);

}  // namespace platform
