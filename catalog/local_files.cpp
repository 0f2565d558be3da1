// The local file-system backend of the file-access layer: lstat, opendir and pread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/file_access.h"
#include "platform/errno_text.h"
#include "platform/unique_fd.h"

namespace catalog {
namespace {

walkFailure failureOf(std::string_view operation, const std::string& path, int error) {
    // The permission flag is set for EACCES and EPERM; the scan visitor uses it to pass over such
    // a folder instead of ending the walk.
    return {std::string(operation) + " " + path + ": " + platform::errnoText(error), error == EACCES || error == EPERM};
}

entryType typeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return entryType::folder;
    if (S_ISREG(mode)) return entryType::file;
    if (S_ISLNK(mode)) return entryType::link;
    return entryType::other;
}

fileInfo infoOf(const struct stat& st) {
    // Milliseconds are seconds times 1000 plus the truncated nanoseconds: 12 s and 345678901 ns
    // give 12345.
    return {typeOfMode(st.st_mode), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000};
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // Without this test, the root "/" would give "//lib", which isSharePath would treat as a share
    // path.
    if (folder.ends_with('/')) return folder + name;
    return folder + "/" + name;
}

// Trailing slashes are dropped, but "/" is kept: "/lib/Movies/" gives "Movies", "/" gives "/", and
// "a" with no slash gives "a".
std::string lastElement(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
}

/// The entries of one folder, sorted by name byte for byte; entries that vanish while being
/// looked at are left out.
std::expected<std::vector<walkEntry>, walkFailure> listFolder(const std::string& folder) {
    // O_DIRECTORY makes a non-folder fail here, and O_CLOEXEC keeps the descriptor from being
    // inherited across exec.
    platform::uniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(failureOf("open", folder, errno));
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return std::unexpected(failureOf("open", folder, errno));
    std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
    // The descriptor is released only after fdopendir succeeds. From then on closedir closes it,
    // and releasing it prevents a second close. On failure, uniqueFd still closes it.
    const int dirFd = std::move(fd).release();  // now owned by dir

    std::vector<walkEntry> entries;
    for (;;) {
        // readdir returns nullptr both at the end and on an error; only errno, reset first, tells
        // the two apart.
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) return std::unexpected(failureOf("readdirent", folder, errno));
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        entryType type = entryType::other;
        switch (item->d_type) {
            case DT_DIR: type = entryType::folder; break;
            case DT_REG: type = entryType::file; break;
            case DT_LNK: type = entryType::link; break;
            case DT_UNKNOWN: {
                // Some file systems leave the type out of the listing.
                struct stat st {};
                // The type is looked up relative to the open folder with AT_SYMLINK_NOFOLLOW, so
                // links are typed as links; an entry that has vanished is skipped.
                if (::fstatat(dirFd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = typeOfMode(st.st_mode);
                break;
            }
            default: break;
        }
        entries.push_back({joinPath(folder, std::string(name)), std::string(name), type});
    }
    // readdir order is unspecified; sorting by name makes the walk order stable between runs.
    std::sort(entries.begin(), entries.end(), [](const walkEntry& a, const walkEntry& b) { return a.name < b.name; });
    return entries;
}

/// Presents `entry`, then (for a folder) its entries listed from `listPath`, each depth-first.
std::expected<void, std::string> walkFrom(const walkEntry& entry, const std::string& listPath,
                                          const walkVisitor& visit) {
    // The entry is presented before its folder is listed, so the visitor can skip a folder without
    // it ever being read.
    auto action = visit(entry, nullptr);
    if (!action) return std::unexpected(action.error());
    if (entry.type != entryType::folder || *action == walkAction::skipFolder) return {};
    auto entries = listFolder(listPath);
    if (!entries) {
        // The visitor decides: end the walk, or leave this folder out and go on.
        auto decided = visit(entry, &entries.error());
        if (!decided) return std::unexpected(decided.error());
        return {};
    }
    for (const walkEntry& child : *entries) {
        // The first error returned from any depth stops the remaining siblings.
        if (auto walked = walkFrom(child, child.path, visit); !walked) return walked;
    }
    return {};
}

class localFile final : public readableFile {
  public:
    localFile(platform::uniqueFd fd, std::string path, fileInfo info)
        : fd_(std::move(fd)), path_(std::move(path)), info_(info) {}

    const fileInfo& info() const override { return info_; }

    std::expected<std::size_t, std::string> readAt(int64_t offset, std::span<char> buffer) override {
        for (;;) {
            // pread takes an explicit offset and leaves the descriptor's file position unchanged;
            // an interrupted call is retried.
            const ssize_t got = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return std::unexpected("read " + path_ + ": " + platform::errnoText(errno));
        }
    }

    int nativeHandle() const override { return fd_.get(); }

  private:
    platform::uniqueFd fd_;
    std::string path_;
    fileInfo info_;
};

class localBackend final : public fileBackend {
  public:
    std::expected<void, std::string> walk(const std::string& root, const walkVisitor& visit) const override {
        // The type is a placeholder until the root has been statted.
        walkEntry top{root, lastElement(root), entryType::other};
        struct stat st {};
        std::optional<walkFailure> failure;
        // lstat is called first so that only a root that is a link is stat'ed again and followed.
        if (::lstat(root.c_str(), &st) != 0) {
            failure = failureOf("lstat", root, errno);
        } else if (S_ISLNK(st.st_mode) && ::stat(root.c_str(), &st) != 0) {
            // The root names the folder to walk, so a link there is followed; links below it are not.
            failure = failureOf("stat", root, errno);
        }
        if (failure) {
            // An unreadable root is presented with its failure, and the visitor decides whether
            // that ends the walk or leaves it empty.
            auto decided = visit(top, &*failure);
            if (!decided) return std::unexpected(decided.error());
            return {};
        }
        top.type = typeOfMode(st.st_mode);
        // The root is presented as given; its entries are named from the cleaned root, as a path
        // join would name them.
        std::string clean = std::filesystem::path(root).lexically_normal().string();
        while (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
        return walkFrom(top, clean, visit);
    }

    std::expected<fileInfo, std::string> stat(const std::string& path) const override {
        struct stat st {};
        // lstat reports a link as a link, and the scan then skips it instead of probing it.
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(failureOf("lstat", path, errno).message);
        return infoOf(st);
    }

    std::expected<std::unique_ptr<readableFile>, std::string> open(const std::string& path) const override {
        platform::uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return std::unexpected(failureOf("open", path, errno).message);
        struct stat st {};
        // The information comes from the opened descriptor, so it describes the file actually
        // opened, which is the link's target when `path` is a link.
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(failureOf("stat", path, errno).message);
        return std::make_unique<localFile>(std::move(fd), path, infoOf(st));
    }
};

}  // namespace

const fileBackend& localFiles() {
    // A function-local static is built once, on first use, and lives until the process exits;
    // localOwner's deleter that frees nothing depends on this.
    static const localBackend backend;
    return backend;
}

}  // namespace catalog
