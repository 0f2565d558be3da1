// Default folders from the environment, and mkdir -p with an exact mode.
#include "platform/paths.h"

#include "platform/errno_text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace platform {
namespace {

constexpr const char* kProgramFolder = "Sorvane Network";

/// The account's home folder from the user database, for when $HOME is unset.
std::optional<std::string> accountHome() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    if (!found->pw_dir || *found->pw_dir == '\0') return std::nullopt;
    return std::string(found->pw_dir);
}

/// The folder that holds the program folder.
std::filesystem::path baseFolder() {
    if (auto programData = env("ProgramData")) return *programData;
    // The XDG rules say a relative value is invalid and must be ignored.
    if (auto dataHome = env("XDG_DATA_HOME"); dataHome && dataHome->front() == '/') return *dataHome;
    auto home = env("HOME");
    if (!home) home = accountHome();
    if (home) return std::filesystem::path(*home) / ".local" / "share";
    return ".";
}

/// Absolute, lexically normal, without a trailing slash.
std::string cleanPath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) full = path;
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::unexpected<std::string> mkdirError(const std::filesystem::path& folder, int error) {
    return std::unexpected("mkdir " + folder.string() + ": " + errnoText(error));
}

bool isFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// Makes one folder whose parent exists.
std::expected<void, std::string> makeOneFolder(const std::filesystem::path& folder, mode_t mode) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return mkdirError(folder, ENOTDIR);
    }
    if (errno != ENOENT) return mkdirError(folder, errno);
    if (::mkdir(folder.c_str(), mode) != 0) {
        int error = errno;
        // Another thread or process may have made it between our stat and mkdir.
        if (error == EEXIST && isFolder(folder)) return {};
        return mkdirError(folder, error);
    }
    // mkdir applies the umask; the caller asked for exactly this mode.
    if (::chmod(folder.c_str(), mode) != 0) {
        return std::unexpected("chmod " + folder.string() + ": " + errnoText(errno));
    }
    return {};
}

}  // namespace

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value == '\0') return std::nullopt;
    return std::string(value);
}

platformPaths platformDefaultPaths() {
    std::filesystem::path program = std::filesystem::path(cleanPath(baseFolder())) / kProgramFolder;
    std::filesystem::path cache = program / "cache";
    return platformPaths{
        .Data = cleanPath(program / "data"),
        .Library = cleanPath(program / "library"),
        .Cache = cleanPath(cache),
        .TranscodeTemp = cleanPath(cache / "transcode"),
        .DownloadsTemp = cleanPath(cache / "downloads"),
    };
}

std::expected<void, std::string> makeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return mkdirError(path, ENOENT);
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : std::filesystem::path(path)) {
        if (part.empty()) continue;  // the trailing slash of "a/b/"
        prefix /= part;
        if (part == "/") continue;
        auto made = makeOneFolder(prefix, mode);
        if (!made) return made;
    }
    return {};
}

}  // namespace platform
