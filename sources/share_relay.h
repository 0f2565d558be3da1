// The loopback relay through which ffprobe and ffmpeg read share files: a listener on 127.0.0.1
// that serves one file per grant, with ranges, at an unguessable address that dies with the grant.
#pragma once

#include <expected>
#include <string>

#include "catalog/file_access.h"

namespace sources {

/// A tool input for the share file at `path`: "http://127.0.0.1:PORT/<token>/file.ext", valid only
/// while the returned grant lives. Starts the listener on first use.
std::expected<catalog::toolInput, std::string> relayShareFile(const std::string& path);

}  // namespace sources
