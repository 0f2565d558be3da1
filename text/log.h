// The server's log: one line per event on standard error, prefixed with the local date and time.
#pragma once

#include <string_view>

namespace text {

/// Writes "<local stamp> <message>\n" to standard error, e.g. "2026/12/14 03:43:20 scan finished".
/// The line goes out in one write(2) call, so lines logged by concurrent threads never interleave.
/// A message that already ends with a line feed gets no second one. Failures to write are ignored.
void logLine(std::string_view message);

/// printf-style form of logLine; the compiler checks the arguments against `format`.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace text
