// Elapsed-time text for the request log ("1.2345ms", "2.5s", "1m30.25s").
#pragma once

#include <chrono>
#include <string>

namespace text {

/// Writes `d` with a unit chosen by its size: "0s" for zero; "<n>ns" below one microsecond;
/// microseconds ("1.5µs", with U+00B5) below one millisecond; milliseconds ("1.2345ms") below one
/// second; from one second on, hours, minutes and seconds as separate components ("1h0m0s",
/// "1m30.25s", "2.5s"), leading zero components left out. Fractions are the exact decimal digits of
/// the nanosecond count without trailing zeros (never rounded). A negative duration starts with "-".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace text
