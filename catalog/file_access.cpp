// File access: choosing the backend of a path, and the calls the rest of the catalogue uses.
#include "catalog/file_access.h"

#include <mutex>
#include <utility>

namespace catalog {
namespace {

// A single mutex guards both the share backend and the tool-input maker.
std::mutex shareBackendMu;
std::shared_ptr<const fileBackend> shareBackend;  // guarded by shareBackendMu
toolInputMaker shareToolInputs;                   // guarded by shareBackendMu

/// The local backend as an owner that frees nothing: it lives as long as the process.
std::shared_ptr<const fileBackend> localOwner() {
    // The deleter does nothing, so no owner ever deletes the function-local static.
    return std::shared_ptr<const fileBackend>(&localFiles(), [](const fileBackend*) {});
}

}  // namespace

// "//host/..." qualifies, but "///x" does not: a third slash makes it a local path with repeated
// slashes. "//" alone is too short.
bool isSharePath(std::string_view path) { return path.size() > 2 && path.starts_with("//") && path[2] != '/'; }

void setShareBackend(std::shared_ptr<const fileBackend> backend) {
    std::lock_guard lock(shareBackendMu);
    shareBackend = std::move(backend);
}

void setShareToolInputs(toolInputMaker maker) {
    std::lock_guard lock(shareBackendMu);
    shareToolInputs = std::move(maker);
}

std::expected<toolInput, std::string> toolInputFor(const std::string& path) {
    toolInputMaker maker;
    if (isSharePath(path)) {
        std::lock_guard lock(shareBackendMu);
        // The maker is copied under the lock and called after the lock is released, so a slow
        // maker never blocks installers, and a concurrent replacement cannot destroy it mid-call.
        maker = shareToolInputs;
    }
    if (!maker) return toolInput{path, nullptr};
    return maker(path);
}

std::shared_ptr<const fileBackend> backendFor(std::string_view path) {
    if (isSharePath(path)) {
        std::lock_guard lock(shareBackendMu);
        // A copy of the owner is returned, so the backend stays alive for this caller even if it
        // is replaced meanwhile.
        if (shareBackend) return shareBackend;
    }
    return localOwner();
}

std::expected<void, std::string> walkFiles(const std::string& root, const walkVisitor& visit) {
    return backendFor(root)->walk(root, visit);
}

std::expected<fileInfo, std::string> statFile(const std::string& path) { return backendFor(path)->stat(path); }

std::expected<std::unique_ptr<readableFile>, std::string> openFile(const std::string& path) {
    return backendFor(path)->open(path);
}

std::expected<std::string, std::string> readRange(const std::string& path, int64_t offset, std::size_t length) {
    auto file = openFile(path);
    if (!file) return std::unexpected(file.error());
    // The buffer is sized for the whole request first, then trimmed to the bytes actually read.
    std::string bytes(length, '\0');
    std::size_t filled = 0;
    while (filled < length) {
        // readAt may return fewer bytes than asked for, so the loop keeps reading from where the
        // last read ended.
        auto got = (*file)->readAt(offset + static_cast<int64_t>(filled), std::span(bytes).subspan(filled));
        if (!got) return std::unexpected(got.error());
        // Zero means end of file: the loop stops and the result is shorter than `length`.
        if (*got == 0) break;
        filled += *got;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace catalog
