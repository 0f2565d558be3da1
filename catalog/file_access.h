// The one way the catalogue reaches files: walk a tree, read a file's information, open a file and
// read a range of it. Local paths go to the local file system; paths of the form
// "//host/share/..." go to the share backend once one is installed, so network shares can be
// added without touching the scans or the listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace catalog {

/// What a directory entry is. Links are reported as links and never followed.
enum class entryType { folder, file, link, other };

/// The information the catalogue keeps about a file.
struct fileInfo {
    entryType type = entryType::other;
    int64_t size = 0;        ///< bytes
    int64_t modifiedMs = 0;  ///< modification time, Unix milliseconds
};

/// One entry presented by a walk.
struct walkEntry {
    std::string path;  ///< the root joined with the entry's relative path ("/lib/Movies/a.mkv")
    std::string name;  ///< the last element of path ("a.mkv")
    entryType type = entryType::other;
};

/// Why a walk could not read an entry: the root cannot be read, or a folder cannot be listed.
struct walkFailure {
    std::string message;      ///< "lstat /lib: no such file or directory", "open /lib/x: permission denied"
    bool permission = false;  ///< the cause was a lack of permission
};

/// What the visitor wants after an entry: go on, or leave out the rest of this folder.
enum class walkAction { next, skipFolder };

/// Called for every entry; `failure` is set when the entry could not be read (the root) or listed
/// (a folder, which was presented once before without failure). An error ends the walk with it.
using walkVisitor = std::function<std::expected<walkAction, std::string>(const walkEntry&, const walkFailure*)>;

/// A file opened for reading.
class readableFile {
  public:
    virtual ~readableFile() = default;
    /// The information of the opened file, taken when it was opened.
    virtual const fileInfo& info() const = 0;
    /// Reads up to buffer.size() bytes at offset; 0 at the end of the file.
    virtual std::expected<std::size_t, std::string> readAt(int64_t offset, std::span<char> buffer) = 0;
    /// The descriptor for zero-copy sends (sendfile), or -1 when the backend has none.
    virtual int nativeHandle() const { return -1; }
};

/// A place files live: the local file system, or a network share.
class fileBackend {
  public:
    virtual ~fileBackend() = default;
    /// Walks `root` depth-first: the root itself first, then each folder's entries in ascending
    /// byte order of their names, descending into a folder before its later siblings. Links are
    /// presented as links and not followed (a root that is itself a link is followed, as it names
    /// the folder to walk). Ends with the visitor's first error.
    virtual std::expected<void, std::string> walk(const std::string& root, const walkVisitor& visit) const = 0;
    /// The entry's own information (a link is not followed).
    virtual std::expected<fileInfo, std::string> stat(const std::string& path) const = 0;
    /// Opens a file for reading.
    virtual std::expected<std::unique_ptr<readableFile>, std::string> open(const std::string& path) const = 0;
};

/// The local file system.
const fileBackend& localFiles();

/// Whether `path` names a file on a network share ("//host/share/...").
bool isSharePath(std::string_view path);

/// Installs the backend that serves share paths (nullptr removes it). Thread-safe.
void setShareBackend(std::shared_ptr<const fileBackend> backend);

/// The backend serving `path`. A share path with no share backend installed goes to the local file
/// system, where it fails like any missing path. The backend lives as long as the returned owner.
std::shared_ptr<const fileBackend> backendFor(std::string_view path);

/// fileBackend::walk through the backend of `root`.
std::expected<void, std::string> walkFiles(const std::string& root, const walkVisitor& visit);

/// fileBackend::stat through the backend of `path`.
std::expected<fileInfo, std::string> statFile(const std::string& path);

/// fileBackend::open through the backend of `path`.
std::expected<std::unique_ptr<readableFile>, std::string> openFile(const std::string& path);

/// What an external tool (ffprobe, ffmpeg) is given to open a file: a local path as it is; for a
/// share file, which the tools cannot open, an address that serves that one file and stays valid
/// only while `grant` lives.
struct toolInput {
    std::string address;
    std::shared_ptr<void> grant;
};

/// Makes a toolInput for a share path. Installed with the share backend.
using toolInputMaker = std::function<std::expected<toolInput, std::string>(const std::string& path)>;

/// Installs the maker used for share paths (an empty one removes it). Thread-safe.
void setShareToolInputs(toolInputMaker maker);

/// The toolInput of `path`: local paths (and share paths with no maker installed) as they are.
std::expected<toolInput, std::string> toolInputFor(const std::string& path);

/// Reads up to `length` bytes of the file at `path` from `offset`; shorter at the end of the file.
std::expected<std::string, std::string> readRange(const std::string& path, int64_t offset, std::size_t length);

}  // namespace catalog
