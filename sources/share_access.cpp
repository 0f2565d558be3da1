// The share backend: walks, stats and reads of share paths through the helper of the source whose
// root holds the path. Folders are listed with one helper request each (names, sizes and times).
#include "sources/share_access.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "catalog/file_access.h"
#include "sources/share_relay.h"

namespace sources {
namespace {

struct attachedRoot {
    std::string root;
    platform::shareLogin login;
};

std::mutex accessMu;
std::shared_ptr<platform::shareConnector> helpers;  // guarded by accessMu
std::map<int64_t, attachedRoot> roots;              // guarded by accessMu, by source id

bool equalFold(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Whether `path` is `root` or lies under it; host and share names are case-insensitive on SMB.
bool underRoot(std::string_view path, std::string_view root) {
    if (path.size() < root.size() || !equalFold(path.substr(0, root.size()), root)) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

// The helper pool and login for `path`, and the path inside the server ("share/folder/file").
struct resolvedPath {
    std::shared_ptr<platform::shareConnector> helpers;
    platform::shareLogin login;
    std::string inner;
};

std::expected<resolvedPath, std::string> resolve(const std::string& path) {
    std::lock_guard lock(accessMu);
    const attachedRoot* best = nullptr;
    for (const auto& [id, attached] : roots) {
        if (underRoot(path, attached.root) && (!best || attached.root.size() > best->root.size()))
            best = &attached;
    }
    if (!helpers || !best) return std::unexpected("share not connected: " + path);
    std::size_t hostEnd = path.find('/', 2);
    std::string inner = hostEnd == std::string::npos ? std::string() : path.substr(hostEnd + 1);
    while (!inner.empty() && inner.back() == '/') inner.pop_back();
    return resolvedPath{helpers, best->login, std::move(inner)};
}

catalog::entryType entryType(platform::shareEntryType type) {
    switch (type) {
        case platform::shareEntryType::folder:
            return catalog::entryType::folder;
        case platform::shareEntryType::file:
            return catalog::entryType::file;
        case platform::shareEntryType::link:
            return catalog::entryType::link;
        case platform::shareEntryType::other:
            break;
    }
    return catalog::entryType::other;
}

catalog::fileInfo infoOf(const platform::shareEntry& entry) {
    return catalog::fileInfo{entryType(entry.type), entry.size, entry.modifiedMs};
}

bool permissionFailure(const std::string& error) {
    return error.starts_with("logon failure or access denied");
}

// A share file read with one chunk of read-ahead: while the caller sends a chunk to its client,
// the helper already fetches the next one, so the share and the client are busy at the same time.
// Only sequential reads of large chunks (streams, tool reads) start a read-ahead, and at most one
// chunk is held, so a slow client still slows the reads.
class shareReadable final : public catalog::readableFile {
  public:
    shareReadable(std::shared_ptr<platform::shareConnector> owner, std::unique_ptr<platform::shareFile> file)
        : owner_(std::move(owner)), file_(std::move(file)), info_(infoOf(file_->info())) {}

    const catalog::fileInfo& info() const override { return info_; }

    std::expected<std::size_t, std::string> readAt(int64_t offset, std::span<char> buffer) override {
        std::lock_guard lock(mu_);
        if (ahead_.valid()) {
            aheadChunk chunk = ahead_.get();
            bool hit = chunk.offset == offset && chunk.got && *chunk.got <= buffer.size();
            std::size_t got = hit ? *chunk.got : 0;
            if (hit) std::memcpy(buffer.data(), chunk.buffer.data(), got);
            spare_ = std::move(chunk.buffer);
            if (hit) {
                readAhead(offset, got, buffer.size());
                return got;
            }
        }
        auto n = file_->readAt(offset, buffer);
        if (n) readAhead(offset, *n, buffer.size());
        return n;
    }

  private:
    static constexpr std::size_t kMinReadAhead = std::size_t{256} << 10;

    struct aheadChunk {
        int64_t offset = 0;
        std::string buffer;
        std::expected<std::size_t, std::string> got;
    };

    // Starts fetching the chunk after a full read of `size` bytes at `offset`, into the spare
    // buffer (reused: fresh multi-megabyte buffers cost more in page faults than the copy).
    void readAhead(int64_t offset, std::size_t got, std::size_t size) {
        if (got < size || size < kMinReadAhead) return;  // the end of the file, or a small read
        int64_t next = offset + static_cast<int64_t>(got);
        if (next >= info_.size) return;
        if (spare_.size() != size) spare_.resize(size);
        ahead_ =
            std::async(std::launch::async, [file = file_.get(), next, buffer = std::move(spare_)]() mutable {
                auto n = file->readAt(next, buffer);
                return aheadChunk{next, std::move(buffer), n};
            });
    }

    std::shared_ptr<platform::shareConnector> owner_;  // outlives file_
    std::unique_ptr<platform::shareFile> file_;
    catalog::fileInfo info_;
    std::mutex mu_;
    std::string spare_;              // guarded by mu_
    std::future<aheadChunk> ahead_;  // guarded by mu_; destroyed (and waited for) before file_
};

class shareBackend final : public catalog::fileBackend {
  public:
    std::expected<void, std::string> walk(const std::string& root,
                                          const catalog::walkVisitor& visit) const override {
        std::string start = root;
        while (start.size() > 3 && start.back() == '/') start.pop_back();
        catalog::walkEntry entry{start, lastElement(start), catalog::entryType::other};
        auto info = stat(start);
        if (!info) {
            catalog::walkFailure failure{info.error(), permissionFailure(info.error())};
            return visitOnly(visit, entry, &failure);
        }
        entry.type = info->type;
        return walkFrom(entry, visit);
    }

    std::expected<catalog::fileInfo, std::string> stat(const std::string& path) const override {
        auto where = resolve(path);
        if (!where) return std::unexpected(where.error());
        auto info = where->helpers->stat(where->login, where->inner);
        if (!info) return std::unexpected("stat " + path + ": " + info.error());
        return infoOf(*info);
    }

    std::expected<std::unique_ptr<catalog::readableFile>, std::string> open(
        const std::string& path) const override {
        auto where = resolve(path);
        if (!where) return std::unexpected(where.error());
        auto file = where->helpers->open(where->login, where->inner);
        if (!file) return std::unexpected("open " + path + ": " + file.error());
        return std::make_unique<shareReadable>(where->helpers, std::move(*file));
    }

  private:
    static std::string lastElement(const std::string& path) {
        auto slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    static std::expected<void, std::string> visitOnly(const catalog::walkVisitor& visit,
                                                      const catalog::walkEntry& entry,
                                                      const catalog::walkFailure* failure) {
        auto action = visit(entry, failure);
        if (!action) return std::unexpected(action.error());
        return {};
    }

    std::expected<void, std::string> walkFrom(const catalog::walkEntry& entry,
                                              const catalog::walkVisitor& visit) const {
        auto action = visit(entry, nullptr);
        if (!action) return std::unexpected(action.error());
        if (entry.type != catalog::entryType::folder || *action == catalog::walkAction::skipFolder) return {};

        auto where = resolve(entry.path);
        auto listed =
            where ? where->helpers->listFolder(where->login, where->inner) : std::unexpected(where.error());
        if (!listed) {
            catalog::walkFailure failure{"open " + entry.path + ": " + listed.error(),
                                         permissionFailure(listed.error())};
            return visitOnly(visit, entry, &failure);
        }
        for (const auto& child : *listed) {
            catalog::walkEntry next{entry.path + "/" + child.name, child.name, entryType(child.type)};
            if (auto walked = walkFrom(next, visit); !walked) return walked;
        }
        return {};
    }
};

}  // namespace

void initShareAccess(const std::string& dataDir, const std::string& helperProgram) {
    auto pool = std::make_shared<platform::shareConnector>(helperProgram, dataDir + "/share-helpers");
    {
        std::lock_guard lock(accessMu);
        helpers = std::move(pool);
    }
    catalog::setShareBackend(std::make_shared<shareBackend>());
    catalog::setShareToolInputs(relayShareFile);
}

platform::shareConnector& shareHelpers() {
    std::lock_guard lock(accessMu);
    return *helpers;
}

std::expected<platform::shareLogin, std::string> shareLoginFor(std::string_view host, std::string user,
                                                               std::string password) {
    platform::shareLogin login{std::string(host), 0, std::move(user), std::move(password)};
    auto colon = host.find(':');
    if (colon == std::string_view::npos) return login;
    if (host.find(':', colon + 1) != std::string_view::npos) {
        return std::unexpected(std::string("IPv6 addresses are not supported"));
    }
    std::string_view digits = host.substr(colon + 1);
    unsigned port = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
        return std::unexpected(std::string("invalid SMB port"));
    }
    login.host = std::string(host.substr(0, colon));
    login.port = static_cast<uint16_t>(port);
    return login;
}

void attachShareRoot(int64_t id, const std::string& root, const platform::shareLogin& login) {
    std::lock_guard lock(accessMu);
    roots[id] = attachedRoot{root, login};
}

void detachShareRoot(int64_t id) {
    std::lock_guard lock(accessMu);
    roots.erase(id);
}

}  // namespace sources
