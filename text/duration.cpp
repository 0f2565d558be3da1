// Elapsed-time text for the request log.
#include "text/duration.h"

#include <cstdint>

namespace text {
namespace {

constexpr uint64_t kMicrosecond = 1'000;
constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;

/// `whole` followed by the `digits` low decimal digits of `fraction` after a '.', with trailing
/// zeros dropped (and no '.' when nothing is left).
std::string withFraction(uint64_t whole, uint64_t fraction, int digits) {
    std::string text = std::to_string(whole);
    std::string tail(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        tail[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    while (!tail.empty() && tail.back() == '0') tail.pop_back();
    if (!tail.empty()) text += "." + tail;
    return text;
}

std::string formatMagnitude(uint64_t ns) {
    if (ns < kMicrosecond) return std::to_string(ns) + "ns";
    if (ns < kMillisecond) return withFraction(ns / kMicrosecond, ns % kMicrosecond, 3) + "\xC2\xB5s";
    if (ns < kSecond) return withFraction(ns / kMillisecond, ns % kMillisecond, 6) + "ms";
    const uint64_t totalSeconds = ns / kSecond;
    const uint64_t hours = totalSeconds / 3600;
    const uint64_t minutes = totalSeconds / 60 % 60;
    std::string text;
    if (hours > 0) text += std::to_string(hours) + "h";
    if (totalSeconds >= 60) text += std::to_string(minutes) + "m";
    return text + withFraction(totalSeconds % 60, ns % kSecond, 9) + "s";
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
    const int64_t count = d.count();
    if (count == 0) return "0s";
    if (count > 0) return formatMagnitude(static_cast<uint64_t>(count));
    // Negating in unsigned arithmetic keeps the most negative count representable.
    return "-" + formatMagnitude(0 - static_cast<uint64_t>(count));
}

}  // namespace text
