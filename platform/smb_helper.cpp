// The helper's request loop over libsmbclient. Requests are JSON headers ("op" and its fields);
// replies carry the result fields, or "error" with a readable text.
#include "platform/smb_helper.h"

#include <libsmbclient.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "platform/errno_text.h"
#include "platform/smb_protocol.h"

namespace platform {
namespace {

using json = nlohmann::json;

// The credentials libsmbclient asks for through the callback; set by the "login" request.
std::string loginUser;
// These credentials sit at namespace scope so the plain callback `authenticate` can hand them to
// libsmbclient. `login` compares new values against them to decide whether cached connections must
// be dropped.
std::string loginPassword;

// Fills a fixed C buffer of `size` bytes, truncating to size - 1 bytes and always ending with a
// NUL. A size of 0 or less writes nothing. For example, size 5 and value "abcdefg" give "abcd".
void copyInto(char* out, int size, const std::string& value) {
    if (size <= 0) return;
    std::size_t n = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

// libsmbclient calls this whenever it needs credentials. The server and share arguments are
// ignored, so every server reached by this helper gets the same user and password, with an empty
// workgroup.
void authenticate(SMBCCTX*, const char*, const char*, char* workgroup, int workgroupSize, char* user,
                  int userSize, char* password, int passwordSize) {
    copyInto(workgroup, workgroupSize, "");
    copyInto(user, userSize, loginUser);
    copyInto(password, passwordSize, loginPassword);
}

// The errno values libsmbclient reports, as texts an administrator can act on.
std::string failureText(int error) {
    // Several errno values fold into one text, such as EACCES and EPERM. Any value not listed
    // falls through to the generic errno text.
    switch (error) {
        case EACCES:
        case EPERM:
            return "logon failure or access denied";
        case ENOENT:
        case ENODEV:
        case ENOTDIR:
            return "no such share or folder";
        case ETIMEDOUT:
            return "host unreachable: connection timed out";
        case ECONNREFUSED:
            return "host unreachable: connection refused";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "host unreachable";
        default:
            return errnoText(error);
    }
}

// The reply carries both the readable text and the raw errno, so the receiver can tell failures
// apart without parsing text.
json failure(int error) { return json{{"error", failureText(error)}, {"errno", error}}; }

// The tests run in this order, and a mode that is not a folder, regular file or link becomes
// "other".
const char* entryKind(mode_t mode) {
    if (S_ISDIR(mode)) return "folder";
    if (S_ISREG(mode)) return "file";
    if (S_ISLNK(mode)) return "link";
    return "other";
}

// DOS attributes of a listed entry: reparse points (symbolic links on the server) are not followed.
const char* attributeKind(uint16_t attrs) {
    // The reparse bit is tested before the directory bit, so attrs 0x410 gives "link", not
    // "folder". Entries with neither bit are "file", never "other".
    constexpr uint16_t kDirectory = 0x10;
    constexpr uint16_t kReparsePoint = 0x400;
    if (attrs & kReparsePoint) return "link";
    if (attrs & kDirectory) return "folder";
    return "file";
}

// The seconds are widened to 64 bits before multiplying, and the nanoseconds truncate to whole
// milliseconds. For example, tv_sec 2 and tv_nsec 1'999'999 give 2001.
int64_t millis(const struct timespec& t) { return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000; }

// Holds the process's one libsmbclient context, the table of open files and a read buffer that is
// reused across reads. `handle` is its only entry point.
class helper {
  public:
    explicit helper(SMBCCTX* context) : ctx_(context) {}

    /// A reply: its header, and for reads a view of the helper's read buffer.
    struct reply {
        json header;
        // Points into `buffer_`, so it stays valid only until the next read request. The caller
        // must write it out before handling another request.
        std::string_view data;
    };

    // Every op reads "url", even ops that ignore it. A missing "op" gives "unknown request".
    // "close" without a handle uses -1, which matches no id because ids start at 1.
    reply handle(const shareFrame& request) {
        std::string op = request.header.value("op", "");
        std::string url = request.header.value("url", "");
        if (op == "login") return {login(request.header), {}};
        if (op == "shares") return {shares(url), {}};
        if (op == "list") return {list(url), {}};
        if (op == "stat") return {stat(url), {}};
        if (op == "open") return {open(url), {}};
        if (op == "read") return read(request.header);
        if (op == "close") return {close(request.header.value("handle", -1)), {}};
        return {json{{"error", "unknown request"}}, {}};
    }

  private:
    // Either credential changing purges cached server connections, so the next request reconnects
    // with the new pair. The same pair keeps the cache. The reply is always empty, meaning
    // success.
    json login(const json& request) {
        std::string user = request.value("user", "");
        std::string password = request.value("password", "");
        if (user != loginUser || password != loginPassword) {
            // Cached connections were made with the old credentials.
            smbc_getFunctionPurgeCachedServers(ctx_)(ctx_);
        }
        loginUser = std::move(user);
        loginPassword = std::move(password);
        return json::object();
    }

    // Opening a server-level URL as a directory lists its shares. A readdir failure ends the loop
    // just like the end of the list, so it yields a shorter list rather than an error.
    json shares(const std::string& url) {
        SMBCFILE* dir = smbc_getFunctionOpendir(ctx_)(ctx_, url.c_str());
        if (!dir) return failure(errno);
        json names = json::array();
        while (const smbc_dirent* entry = smbc_getFunctionReaddir(ctx_)(ctx_, dir)) {
            std::string name(entry->name);
            // Disk shares only; hidden administrative shares ("C$") are not offered.
            if (entry->smbc_type == SMBC_FILE_SHARE && !name.ends_with('$')) names.push_back(name);
        }
        smbc_getFunctionClosedir(ctx_)(ctx_, dir);
        return json{{"names", names}};
    }

    // `readdirplus2` returns per-entry attributes, which `attributeKind` needs. The name is kept
    // beside each JSON entry so the sort compares plain strings, and std::string ordering compares
    // bytes as unsigned values.
    json list(const std::string& url) {
        SMBCFILE* dir = smbc_getFunctionOpendir(ctx_)(ctx_, url.c_str());
        if (!dir) return failure(errno);
        std::vector<std::pair<std::string, json>> entries;
        struct stat st {};
        while (const libsmb_file_info* info = smbc_getFunctionReaddirPlus2(ctx_)(ctx_, dir, &st)) {
            std::string name(info->name);
            if (name == "." || name == "..") continue;
            // The entry's own fields: the stat record of this call leaves the size out.
            entries.emplace_back(name, json{{"name", name},
                                            {"type", attributeKind(info->attrs)},
                                            {"size", static_cast<int64_t>(info->size)},
                                            {"mtime", millis(info->mtime_ts)}});
        }
        smbc_getFunctionClosedir(ctx_)(ctx_, dir);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        json out = json::array();
        for (auto& [name, entry] : entries) out.push_back(std::move(entry));
        return json{{"entries", out}};
    }

    // Unlike `list`, the type comes from the stat mode through `entryKind`, and the reply carries
    // no name.
    json stat(const std::string& url) {
        struct stat st {};
        if (smbc_getFunctionStat(ctx_)(ctx_, url.c_str(), &st) < 0) return failure(errno);
        return json{{"type", entryKind(st.st_mode)},
                    {"size", static_cast<int64_t>(st.st_size)},
                    {"mtime", millis(st.st_mtim)}};
    }

    // Opens read-only, then fstats the open file so the reply carries its information along with
    // the handle.
    json open(const std::string& url) {
        SMBCFILE* file = smbc_getFunctionOpen(ctx_)(ctx_, url.c_str(), O_RDONLY, 0);
        if (!file) return failure(errno);
        struct stat st {};
        if (smbc_getFunctionFstat(ctx_)(ctx_, file, &st) < 0) {
            // errno is saved before the close, because the close may overwrite it.
            int error = errno;
            smbc_getFunctionClose(ctx_)(ctx_, file);
            return failure(error);
        }
        // Ids only increase within one helper process; a restarted helper numbers from 1 again.
        int id = nextHandle_++;
        files_[id] = file;
        return json{{"handle", id},
                    {"type", entryKind(st.st_mode)},
                    {"size", static_cast<int64_t>(st.st_size)},
                    {"mtime", millis(st.st_mtim)}};
    }

    // Each read seeks to `offset` first, so reads are positional and may come in any order.
    // `length` is clamped to kMaxShareData so the reply fits in a frame, and a length of 0 returns
    // empty data.
    reply read(const json& request) {
        auto found = files_.find(request.value("handle", -1));
        if (found == files_.end()) return {json{{"error", "file not open"}}, {}};
        int64_t offset = request.value("offset", int64_t{0});
        std::size_t length = std::min<std::size_t>(request.value("length", std::size_t{0}), kMaxShareData);
        if (smbc_getFunctionLseek(ctx_)(ctx_, found->second, offset, SEEK_SET) < 0)
            return {failure(errno), {}};
        // One buffer for every read: fresh multi-megabyte buffers cost more in page faults than
        // the copy itself.
        if (buffer_.size() < length) buffer_.resize(length);
        std::size_t filled = 0;
        // libsmbclient may return fewer bytes than asked, so the loop continues until `length` is
        // filled or end of file is reached. For example, asking for 1 MiB with 300 KiB left
        // returns 300 KiB, and an error partway through drops the bytes already read.
        while (filled < length) {
            ssize_t n =
                smbc_getFunctionRead(ctx_)(ctx_, found->second, buffer_.data() + filled, length - filled);
            if (n < 0) return {failure(errno), {}};
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        return {json::object(), std::string_view(buffer_.data(), filled)};
    }

    // An unknown or already closed id is ignored and still answered with success, so closing twice
    // does no harm.
    json close(int id) {
        auto found = files_.find(id);
        if (found != files_.end()) {
            smbc_getFunctionClose(ctx_)(ctx_, found->second);
            files_.erase(found);
        }
        return json::object();
    }

    SMBCCTX* ctx_;
    // Maps reply handles to open library files; an entry is removed only by `close`.
    std::map<int, SMBCFILE*> files_;
    // Only grows; its size is the largest length read so far.
    std::vector<char> buffer_;
    int nextHandle_ = 1;
};

// Creates the subfolders the generated configuration names and writes the configuration file. It
// sets HOME last, so the library finds the file at `$HOME/.smb/smb.conf`. It fails when any folder
// cannot be created or when setenv fails.
bool prepareState(const std::string& stateDir) {
    std::error_code ec;
    for (const char* sub : {".smb", "lock", "state", "cache", "private"}) {
        std::filesystem::create_directories(std::filesystem::path(stateDir) / sub, ec);
        if (ec) return false;
    }
    std::ofstream(std::filesystem::path(stateDir) / ".smb" / "smb.conf") << shareClientConfig(stateDir);
    // libsmbclient reads $HOME/.smb/smb.conf instead of the system file when that file exists.
    return ::setenv("HOME", stateDir.c_str(), 1) == 0;
}

}  // namespace

std::string shareClientConfig(const std::string& stateDir) {
    std::string config =
        "[global]\n"
        "  client min protocol = SMB2_10\n"
        "  client max protocol = SMB3\n"
        "  disable netbios = yes\n"
        "  name resolve order = host\n"
        "  client use kerberos = off\n"
        "  log level = 0\n";
    // Each folder path uses the key's first word. For example, with stateDir "/s", "private dir"
    // yields "  private dir = /s/private". These match the subfolders `prepareState` creates.
    for (const char* folder : {"lock directory", "state directory", "cache directory", "private dir"}) {
        std::string sub(folder);
        sub = sub.substr(0, sub.find(' '));
        config.append("  ").append(folder).append(" = ").append(stateDir).append("/").append(sub).append(
            "\n");
    }
    return config;
}

// Steps run in this order: drop inherited descriptors, prepare state, start the hang-up watcher,
// configure and initialise the context, then serve. Setup failures return 2, and the end of the
// request stream returns 0.
int runShareHelper(const std::string& stateDir) {
    ::close_range(kShareHelperFd + 1, ~0U, 0);
    if (!prepareState(stateDir)) return 2;

    // The server's end closing means the server is gone: leave even while a call is stuck in the
    // library (this thread never touches libsmbclient).
    std::thread([] {
        // With no events requested, poll still reports hang-up, error and invalid descriptor.
        // `_exit` ends the process at once, even while the main thread is blocked inside the
        // library.
        pollfd p{kShareHelperFd, 0, 0};
        // EINTR restarts the wait. Any other poll failure ends the loop and exits as well.
        while (::poll(&p, 1, -1) >= 0 || errno == EINTR) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ::_exit(0);
        }
        ::_exit(0);
    }).detach();

    SMBCCTX* ctx = smbc_new_context();
    if (!ctx) return 2;
    smbc_setDebug(ctx, 0);
    smbc_setOptionDebugToStderr(ctx, true);
    smbc_setConfiguration(ctx, (stateDir + "/.smb/smb.conf").c_str());
    smbc_setOptionUseKerberos(ctx, false);
    smbc_setOptionFallbackAfterKerberos(ctx, false);
    smbc_setOptionUseCCache(ctx, false);
    // Without this a wrong password silently falls back to an anonymous session.
    smbc_setOptionNoAutoAnonymousLogin(ctx, true);
    // Bounds each library network operation to 10 seconds (milliseconds here).
    smbc_setTimeout(ctx, 10'000);
    smbc_setFunctionAuthDataWithContext(ctx, authenticate);
    // Initialisation returns null on failure; the context is unusable until it succeeds.
    if (!smbc_init_context(ctx)) return 2;

    helper h(ctx);
    // Serves strictly one request at a time, and each reply is fully written before the next read.
    // That order keeps a read reply's view of `buffer_` valid.
    while (true) {
        // There is no deadline, so this blocks until a request arrives. "closed", a malformed
        // frame or any read error ends the helper with status 0.
        auto request = readShareFrame(kShareHelperFd);
        if (!request) return 0;
        auto answer = h.handle(*request);
        if (!writeShareFrame(kShareHelperFd, answer.header, answer.data)) return 0;
    }
}

}  // namespace platform
