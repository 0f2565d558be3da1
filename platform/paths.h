// The server's default folders and environment: where data, library and cache live when no
// environment variable names them, and creating folders with their parents.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

namespace platform {

/// The value of an environment variable; unset and set-to-the-empty-text both give nullopt, so a
/// default applies in either case.
std::optional<std::string> env(const char* name);

/// The default folders, each an absolute, cleaned path (no trailing slash).
struct platformPaths {
    std::string Data;           // <program>/data: the database and keys
    std::string Library;        // <program>/library: the first scan root
    std::string Cache;          // <program>/cache: artwork and transcoder files
    std::string TranscodeTemp;  // <program>/cache/transcode
    std::string DownloadsTemp;  // <program>/cache/downloads
};

/// The default folders under the program folder "Sorvane Network", which lies in $ProgramData
/// when that is set, else in $XDG_DATA_HOME when that is an absolute path, else in
/// $HOME/.local/share (the account's home from the user database when $HOME is unset).
platformPaths platformDefaultPaths();

/// Creates path with every missing parent, like mkdir -p. Each folder created gets exactly mode
/// (the umask does not apply); folders that already exist are left as they are. The error names
/// the folder that failed and why, such as "mkdir /x/file: not a directory".
std::expected<void, std::string> makeFolders(const std::string& path, mode_t mode);

}  // namespace platform
