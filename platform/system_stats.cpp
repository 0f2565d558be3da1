// Machine figures from /proc, clock_gettime and statvfs.
#include "platform/system_stats.h"

#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

// Converts seconds to the 100 ns unit of cpuTimes, where 10^7 units make one second.
constexpr std::uint64_t kHundredNanosPerSecond = 10'000'000;
// Only spaces and tabs separate words. Lines are already split at '\n' by forEachLine, so a '\r'
// stays part of a word.
constexpr std::string_view kWhitespace = " \t";

/// Reads a /proc file whole. These files report a size of 0, so it is read to its end rather
/// than by size.
std::optional<std::string> readWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end sets eof and fail, which is expected here. Only bad marks a real read
    // error, and then the partial text is discarded.
    if (in.bad()) return std::nullopt;
    return text;
}

/// Splits off the next whitespace-separated word of text.
std::string_view nextWord(std::string_view& text) {
    // Leading whitespace is skipped. Text that is empty or all whitespace yields an empty word and
    // leaves text empty, which callers take as the end of the fields.
    std::size_t start = text.find_first_not_of(kWhitespace);
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    // find_first_of gives npos when the word runs to the end, and min turns that into the length.
    // text is left starting at the separator after the word, so the next call skips it.
    std::size_t end = std::min(text.find_first_of(kWhitespace), text.size());
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

std::optional<std::uint64_t> parseNumber(std::string_view word) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be digits within uint64 range. "12kB", an overflowing value and an empty
    // word all give nullopt.
    if (error != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

/// Clock ticks to 100 ns units, split so the multiplication cannot overflow for any real uptime.
std::uint64_t ticksToHundredNanos(std::uint64_t ticks, std::uint64_t ticksPerSecond) {
    // Whole seconds and the leftover ticks are scaled apart. Example at 100 ticks a second: 12345
    // ticks give 123 * 10^7 + 45 * 10^7 / 100 = 1,234,500,000 units, which is 123.45 s.
    return ticks / ticksPerSecond * kHundredNanosPerSecond +
           ticks % ticksPerSecond * kHundredNanosPerSecond / ticksPerSecond;
}

/// Calls onLine for each line of text until it returns true.
template <class OnLine>
void forEachLine(std::string_view text, OnLine onLine) {
    while (!text.empty()) {
        // A last line without a newline runs to the end, and min(end + 1, ...) then empties text
        // instead of stepping past it. Empty lines between newlines are passed on as empty.
        std::size_t end = std::min(text.find('\n'), text.size());
        if (onLine(text.substr(0, end))) return;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

}  // namespace

std::optional<cpuTimes> parseCPUTimes(std::string_view procStat, long ticksPerSecond) {
    if (ticksPerSecond <= 0) return std::nullopt;
    std::optional<cpuTimes> result;
    forEachLine(procStat, [&](std::string_view line) {
        // Only the aggregate line matches, because per-processor lines such as "cpu0" have a
        // different first word. Returning false moves on to the next line.
        if (nextWord(line) != "cpu") return false;
        // user nice system idle iowait irq softirq steal; guest time is already inside user.
        std::array<std::uint64_t, 8> fields{};
        std::size_t count = 0;
        for (; count < fields.size(); ++count) {
            std::string_view word = nextWord(line);
            if (word.empty()) break;
            auto value = parseNumber(word);
            // A field that is not a number ends the search with result still empty, so the call
            // gives nullopt.
            if (!value) return true;
            fields[count] = *value;
        }
        // Fewer than four fields also ends with nullopt. Later fields that are absent stay 0 from
        // the zeroed array.
        if (count < 4) return true;
        std::uint64_t totalTicks = 0;
        for (std::uint64_t field : fields) totalTicks += field;
        auto hz = static_cast<std::uint64_t>(ticksPerSecond);
        result =
            cpuTimes{ticksToHundredNanos(fields[3] + fields[4], hz), ticksToHundredNanos(totalTicks, hz)};
        return true;
    });
    return result;
}

std::optional<cpuTimes> readCPUTimes() {
    auto text = readWholeFile("/proc/stat");
    if (!text) return std::nullopt;
    // sysconf reports the kernel's clock tick rate. An error result of -1 is refused by the
    // ticksPerSecond check in parseCPUTimes.
    return parseCPUTimes(*text, ::sysconf(_SC_CLK_TCK));
}

std::optional<memoryStatus> parseMemory(std::string_view procMeminfo) {
    std::optional<std::uint64_t> total, available;
    forEachLine(procMeminfo, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        std::string_view key = line.substr(0, colon);
        // The key is the exact text before the colon, and every other line is skipped.
        if (key != "MemTotal" && key != "MemAvailable") return false;
        line.remove_prefix(colon + 1);
        auto value = parseNumber(nextWord(line));
        if (!value) return false;
        std::string_view unit = nextWord(line);
        // Example: "MemTotal:  16384 kB" gives 16384 * 1024 = 16,777,216 bytes. A value without
        // the kB unit is taken as bytes.
        std::uint64_t bytes = unit == "kB" ? *value * 1024 : *value;
        (key == "MemTotal" ? total : available) = bytes;
        // The scan stops once both keys are found. A repeated key seen before then overwrites the
        // earlier value.
        return total.has_value() && available.has_value();
    });
    if (!total || !available) return std::nullopt;
    return memoryStatus{*total, *available};
}

std::optional<memoryStatus> readMemory() {
    auto text = readWholeFile("/proc/meminfo");
    if (!text) return std::nullopt;
    return parseMemory(*text);
}

std::optional<std::uint64_t> uptimeMilliseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    // Nanoseconds are truncated to whole milliseconds, so 5 s and 999,999 ns give 5000.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

std::optional<diskSpace> readDiskSpace(const std::string& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    // POSIX statvfs counts f_blocks and f_bavail in f_frsize units. f_bsize stands in when a file
    // system reports a fragment size of 0.
    std::uint64_t blockSize = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
    return diskSpace{static_cast<std::uint64_t>(volume.f_bavail) * blockSize,
                     static_cast<std::uint64_t>(volume.f_blocks) * blockSize};
}

}  // namespace platform
