// Helpers are spawned (posix_spawn, never a bare fork of the threaded server) from the server's
// own executable. Each request holds its helper's lock from sending to the reply, so the single
// libsmbclient thread in the helper sees one request at a time.
#include "platform/smb_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/errno_text.h"
#include "platform/smb_helper.h"
#include "platform/unique_fd.h"

// Passed to posix_spawn so helpers inherit the server's environment.
extern char** environ;

namespace platform {

// One helper process per host, port and user. mu serialises all traffic on its socket, and every
// field below except stateDir changes only under it; stateDir is set once in helperFor under
// poolMu_.
struct shareConnector::helper {
    std::mutex mu;
    std::string stateDir;
    pid_t pid = -1;             // guarded by mu; -1 when not running
    uniqueFd socket;            // guarded by mu
    // A shareFile records this at open. A different value later means its handle was issued by an
    // earlier helper process.
    uint64_t generation = 0;    // guarded by mu; counts starts, so stale file handles are noticed
    bool loggedIn = false;      // guarded by mu
    // Compared in ensureRunning, so a request with a different password logs in again on the same
    // helper.
    std::string loginPassword;  // guarded by mu: the password the helper holds

    // SIGKILL followed by waitpid leaves no zombie, and resetting socket closes our end.
    // generation is kept, so handles from the killed helper remain recognisably stale after a
    // restart.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
        socket.reset();
        loggedIn = false;
    }
};

namespace {

using json = nlohmann::json;

// Only '%' and '?' are escaped; every other character passes unchanged. For example, "a%b?.mp3"
// becomes "a%25b%3F.mp3".
std::string escapePath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%')
            out += "%25";
        else if (c == '?')
            out += "%3F";
        else
            out += c;
    }
    return out;
}

std::expected<std::pair<pid_t, uniqueFd>, std::string> spawnHelper(const std::string& program,
                                                                   const std::string& stateDir) {
    // Our end keeps SOCK_CLOEXEC and so is not inherited by the helper. The helper's end reaches
    // kShareHelperFd through the adddup2 action, whose copy does not carry close-on-exec.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        return std::unexpected(errnoText(errno));
    uniqueFd ours(pair[0]);
    uniqueFd theirs(pair[1]);
    if (theirs.get() == kShareHelperFd) {
        // dup2 onto itself would keep close-on-exec set.
        theirs.reset(::fcntl(pair[1], F_DUPFD_CLOEXEC, kShareHelperFd + 1));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kShareHelperFd);
    // The helper is the server's own program, told by kShareHelperFlag to act as a helper, with
    // the state folder as its argument.
    std::vector<std::string> args{program, kShareHelperFlag, stateDir};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On every return theirs closes here, leaving the helper's copy as the only one, so our end
    // sees end of file once the helper exits.
    if (error != 0) return std::unexpected("start share helper: " + errnoText(error));
    return std::pair{pid, std::move(ours)};
}

// A missing or unknown type string maps to other.
shareEntryType entryType(const std::string& type) {
    if (type == "folder") return shareEntryType::folder;
    if (type == "file") return shareEntryType::file;
    if (type == "link") return shareEntryType::link;
    return shareEntryType::other;
}

// A missing size or mtime reads as 0. The name comes from the caller: stat and open pass the last
// element of the path.
shareEntry readEntry(const json& value, std::string name) {
    return shareEntry{std::move(name), entryType(value.value("type", "")), value.value("size", int64_t{0}),
                      value.value("mtime", int64_t{0})};
}

// "music/album/a.mkv" gives "a.mkv". A path without '/' comes back whole, and one ending in '/'
// gives "".
std::string lastElement(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string shareURL(const shareLogin& login, const std::string& path) {
    std::string url = "smb://" + login.host;
    if (login.port != 0) url += ":" + std::to_string(login.port);
    return url + "/" + escapePath(path);
}

shareConnector::shareConnector(std::string helperProgram, std::string stateRoot,
                               std::chrono::milliseconds timeout)
    : program_(std::move(helperProgram)), stateRoot_(std::move(stateRoot)), timeout_(timeout) {}

// Each helper is stopped under its own lock, so a request in progress on it finishes first.
shareConnector::~shareConnector() {
    std::lock_guard lock(poolMu_);
    for (auto& [key, h] : helpers_) {
        std::lock_guard held(h->mu);
        h->stop();
    }
}

// The host is lower-cased so "NAS" and "nas" share a helper; the user keeps its case. The password
// is not part of the key, so logins differing only in password share one helper and ensureRunning
// logs in again.
std::shared_ptr<shareConnector::helper> shareConnector::helperFor(const shareLogin& login) {
    // The library's connection cache ignores the port, so the port is part of the key.
    std::string host = login.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string key = host + ":" + std::to_string(login.port) + "/" + login.user;
    std::lock_guard lock(poolMu_);
    auto& slot = helpers_[key];
    if (!slot) {
        slot = std::make_shared<helper>();
        // The number is the map size just after the insert, so the first helper gets "helper-1"
        // and the second "helper-2".
        slot->stateDir = stateRoot_ + "/helper-" + std::to_string(helpers_.size());
    }
    return slot;
}

// Must be called with h.mu held. It starts a helper when none runs, which advances the generation,
// then logs in unless the helper is already logged in with this same password. A failed login
// leaves loggedIn as it was.
std::expected<void, std::string> shareConnector::ensureRunning(helper& h, const shareLogin& login) {
    if (h.pid < 0) {
        std::error_code ec;
        std::filesystem::create_directories(h.stateDir, ec);
        if (ec) return std::unexpected("share helper state: " + ec.message());
        auto started = spawnHelper(program_, h.stateDir);
        if (!started) return std::unexpected(started.error());
        h.pid = started->first;
        h.socket = std::move(started->second);
        ++h.generation;
    }
    if (h.loggedIn && h.loginPassword == login.password) return {};
    auto answer = exchange(h, json{{"op", "login"}, {"user", login.user}, {"password", login.password}});
    if (!answer) return std::unexpected(answer.error());
    h.loggedIn = true;
    h.loginPassword = login.password;
    return {};
}

// For requests that carry no bulk data: the data span is empty and its size is thrown away.
std::expected<shareFrame, std::string> shareConnector::exchange(helper& h, const json& header) {
    std::size_t ignored = 0;
    auto answer = exchangeInto(h, header, {}, ignored);
    if (!answer) return std::unexpected(answer.error());
    return shareFrame{std::move(*answer), {}};
}

std::expected<nlohmann::json, std::string> shareConnector::exchangeInto(helper& h, const json& header,
                                                                        std::span<char> data,
                                                                        std::size_t& dataSize) {
    // One deadline covers both the send and the whole reply.
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    auto sent = writeShareFrame(h.socket.get(), header);
    auto answer =
        sent ? readShareFrameInto(h.socket.get(), data, dataSize, deadline) : std::unexpected(sent.error());
    if (!answer) {
        // A helper that is stuck or gone is replaced on the next request.
        h.stop();
        if (answer.error() == "timeout")
            return std::unexpected(std::string("share server did not answer in time"));
        return std::unexpected("share helper failed: " + answer.error());
    }
    // A reply with an "error" field is a failure the helper reported, and its text becomes the
    // error.
    if (answer->contains("error")) return std::unexpected(answer->value("error", ""));
    return answer;
}

// wasRunning separates a helper that died since the last request from a fresh one that failed at
// once; only the first is retried, and only once. A timeout's text does not start with "share
// helper failed", so it is not retried.
std::expected<shareFrame, std::string> shareConnector::call(const shareLogin& login, const json& header) {
    auto h = helperFor(login);
    std::lock_guard lock(h->mu);
    bool wasRunning = h->pid > 0;
    auto ready = ensureRunning(*h, login);
    auto answer = ready ? exchange(*h, header) : std::unexpected(ready.error());
    // A helper that died while idle is restarted once; one that timed out is not retried.
    if (!answer && wasRunning && h->pid < 0 && answer.error().starts_with("share helper failed")) {
        ready = ensureRunning(*h, login);
        answer = ready ? exchange(*h, header) : std::unexpected(ready.error());
    }
    return answer;
}

std::expected<std::vector<std::string>, std::string> shareConnector::listShares(const shareLogin& login) {
    auto answer = call(login, json{{"op", "shares"}, {"url", shareURL(login, "")}});
    if (!answer) return std::unexpected(answer.error());
    std::vector<std::string> names;
    // A missing "names" gives an empty list, and entries that are not strings are skipped.
    for (const auto& name : answer->header.value("names", json::array())) {
        if (name.is_string()) names.push_back(name.get<std::string>());
    }
    return names;
}

std::expected<std::vector<shareEntry>, std::string> shareConnector::listFolder(const shareLogin& login,
                                                                               const std::string& path) {
    auto answer = call(login, json{{"op", "list"}, {"url", shareURL(login, path)}});
    if (!answer) return std::unexpected(answer.error());
    std::vector<shareEntry> entries;
    for (const auto& entry : answer->header.value("entries", json::array())) {
        // An entry without a name gets "".
        entries.push_back(readEntry(entry, entry.value("name", "")));
    }
    return entries;
}

std::expected<shareEntry, std::string> shareConnector::stat(const shareLogin& login,
                                                            const std::string& path) {
    auto answer = call(login, json{{"op", "stat"}, {"url", shareURL(login, path)}});
    if (!answer) return std::unexpected(answer.error());
    return readEntry(answer->header, lastElement(path));
}

// The helper's lock is held through the open, so the generation recorded is that of the helper
// that issued the handle. A reply without a handle gives -1.
std::expected<std::unique_ptr<shareFile>, std::string> shareConnector::open(const shareLogin& login,
                                                                            const std::string& path) {
    auto h = helperFor(login);
    std::lock_guard lock(h->mu);
    auto ready = ensureRunning(*h, login);
    if (!ready) return std::unexpected(ready.error());
    auto answer = exchange(*h, json{{"op", "open"}, {"url", shareURL(login, path)}});
    if (!answer) return std::unexpected(answer.error());
    shareEntry info = readEntry(answer->header, lastElement(path));
    return std::unique_ptr<shareFile>(
        new shareFile(*this, login, path, info, answer->header.value("handle", -1), h->generation));
}

// The helpers are copied under poolMu_ and each one's mu is taken afterwards, so poolMu_ is not
// held while waiting on a slow request.
std::vector<pid_t> shareConnector::helperPids() {
    std::vector<std::shared_ptr<helper>> all;
    {
        std::lock_guard lock(poolMu_);
        for (auto& [key, h] : helpers_) all.push_back(h);
    }
    std::vector<pid_t> pids;
    for (auto& h : all) {
        std::lock_guard lock(h->mu);
        if (h->pid > 0) pids.push_back(h->pid);
    }
    return pids;
}

shareFile::shareFile(shareConnector& owner, shareLogin login, std::string path, shareEntry info, int handle,
                     uint64_t generation)
    : owner_(owner),
      login_(std::move(login)),
      path_(std::move(path)),
      info_(std::move(info)),
      handle_(handle),
      generation_(generation) {}

// close is sent only to the helper process that issued the handle. A restarted or stopped helper
// does not know it, and any error is ignored.
shareFile::~shareFile() {
    auto h = owner_.helperFor(login_);
    std::lock_guard lock(h->mu);
    if (h->pid > 0 && h->generation == generation_) {
        (void)owner_.exchange(*h, nlohmann::json{{"op", "close"}, {"handle", handle_}});
    }
}

std::expected<std::size_t, std::string> shareFile::readAt(int64_t offset, std::span<char> buffer) {
    auto h = owner_.helperFor(login_);
    std::lock_guard lock(h->mu);
    // The first attempt may fail because the helper died; ensureRunning then restarts it, which
    // changes the generation, so the file is reopened and the read tried once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto ready = owner_.ensureRunning(*h, login_); !ready) return std::unexpected(ready.error());
        if (h->generation != generation_) {
            // The helper was restarted since the open: open the file again in the new one.
            auto reopened =
                owner_.exchange(*h, nlohmann::json{{"op", "open"}, {"url", shareURL(login_, path_)}});
            if (!reopened) return std::unexpected(reopened.error());
            handle_ = reopened->header.value("handle", -1);
            generation_ = h->generation;
        }
        // A request asks for at most kMaxShareData bytes, so a larger buffer gets a shorter count.
        std::size_t length = std::min<std::size_t>(buffer.size(), kMaxShareData);
        std::size_t got = 0;
        // The bytes land in the caller's buffer straight from the socket.
        auto answer = owner_.exchangeInto(
            *h, nlohmann::json{{"op", "read"}, {"handle", handle_}, {"offset", offset}, {"length", length}},
            buffer.first(length), got);
        if (answer) return got;
        // Error replies and timeouts come back at once; only helper failures go round again.
        if (!answer.error().starts_with("share helper failed")) return std::unexpected(answer.error());
    }
    // Reached only when both attempts ended in a helper failure.
    return std::unexpected(std::string("share helper failed"));
}

}  // namespace platform
