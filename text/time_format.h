// Time texts: RFC 3339 stamps in UTC, HTTP dates, Unix milliseconds and the local log stamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace text {

/// RFC 3339 in UTC to the whole second (the fraction is cut off): "2026-12-14T03:43:20Z".
std::string rfc3339UTC(std::chrono::system_clock::time_point t);

/// RFC 3339 in UTC with up to nine fractional digits, trailing zeros of the fraction dropped and no
/// '.' when the fraction is zero: "2026-12-14T03:43:20.1234Z", "2026-12-14T03:43:20Z". Used as the
/// scan mark of catalogue rows, so two scans a few nanoseconds apart still differ.
std::string scanMark(std::chrono::system_clock::time_point t);

/// Milliseconds since the Unix epoch (rounded down, also before 1970).
int64_t unixMillis(std::chrono::system_clock::time_point t);

/// The IMF-fixdate form of HTTP headers, always in GMT with English names whatever the locale:
/// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::time_t t);

/// Reads an HTTP date in any of its three forms: IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT",
/// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" (years 69 to 99 are 19xx, the others 20xx) and asctime
/// "Sun Nov  6 08:49:37 1994" (taken as UTC). Names are matched ignoring ASCII case; the weekday is
/// not checked against the date. Any other text, or an impossible date or time, gives nullopt.
/// Independent of the C locale and the TZ variable.
std::optional<std::time_t> parseHTTPDate(std::string_view value);

/// Local date and time to the second for log lines: "2026/12/14 03:43:20".
std::string localLogStamp(std::chrono::system_clock::time_point t);

}  // namespace text
