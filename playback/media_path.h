// From a catalogue id to a file the server may serve: the id's row in `media`, made absolute and
// checked against the serving roots (the scan roots), so nothing outside them is ever opened.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/server.h"

namespace playback {

/// Reads a signed 64-bit decimal id: an optional '+' or '-' and digits, nothing else (no spaces).
std::optional<int64_t> parseMediaID(std::string_view text);

/// The absolute, cleaned form of `path`: a relative path is taken from the working folder; "." and
/// ".." segments, doubled and trailing separators are removed. Fails only when the working folder
/// cannot be read.
std::expected<std::string, std::string> absolutePath(std::string_view path);

/// Whether the absolute, cleaned `file` lies in the absolute, cleaned `root`: it is the root itself
/// or begins with the root and a "/" (a root that already ends in "/", the file-system root, is the
/// prefix as it is). Byte for byte, case-sensitive.
bool insideRoot(std::string_view file, std::string_view root);

/// The absolute path of catalogue item `id` (the text from the URL), provided it lies in one of the
/// serving roots, read afresh from the database on every call. Errors: "invalid media id", the
/// database's text or "media not found" when there is no row, "media outside library".
std::expected<std::string, std::string> pathFor(server::server& s, std::string_view id);

}  // namespace playback
