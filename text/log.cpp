// The server's log: one line per event on standard error, prefixed with the local date and time.
#include "text/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "text/time_format.h"

namespace text {

void logLine(std::string_view message) {
    std::string line = localLogStamp(std::chrono::system_clock::now());
    line.reserve(line.size() + message.size() + 2);
    line += ' ';
    line += message;
    if (!line.ends_with('\n')) line += '\n';
    // One write keeps the line whole against other writers; the loop only matters when the
    // stream is a pipe that accepts part of a long line or a signal interrupts the call.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        rest.remove_prefix(static_cast<size_t>(written));
    }
}

void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(args);
        return;
    }
    std::string message(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    message.resize(static_cast<size_t>(length));
    logLine(message);
}

}  // namespace text
