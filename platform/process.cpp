// The process runner: search-path lookup, the streaming child and the one-shot capture.
#include "platform/process.h"

#include "platform/errno_text.h"
#include "platform/process_spawn.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace platform {
namespace {

/// Used when $PATH is unset, as execvp does.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";
// Matches what exitResult writes for a child that died of SIGKILL. wait uses it whenever kill() or
// the cancel token set killed, whatever status the child actually ended with.
constexpr std::string_view kKilled = "signal: killed";

// Accepts only regular files the process may execute; AT_EACCESS checks with the effective ids. A
// relative candidate, from a relative $PATH entry or "." for an empty one, is made absolute
// against the current folder and normalised, so "./bin/../ffmpeg" becomes "<cwd>/ffmpeg". It gives
// nullopt when the current folder cannot be found.
std::optional<std::string> executableAt(const std::filesystem::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) != 0) return std::nullopt;
    if (candidate.is_absolute()) return candidate.string();
    std::error_code error;
    auto full = std::filesystem::absolute(candidate, error);
    if (error) return std::nullopt;
    return full.lexically_normal().string();
}

/// "killed", "terminated", "segmentation fault": the C library's description, lower-cased.
std::string signalName(int sig) {
    // sigdescr_np gives null for a number with no description; 99, for example, then gives "signal
    // 99".
    const char* description = sigdescr_np(sig);
    if (!description) return "signal " + std::to_string(sig);
    std::string name = description;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Turns a waitpid status into the result. Exit 0 is success, and exit 3 gives "exit status 3".
// Death by SIGSEGV with a core file gives "signal: segmentation fault (core dumped)".
std::expected<void, std::string> exitResult(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return std::unexpected("exit status " + std::to_string(WEXITSTATUS(status)));
    }
    if (WIFSIGNALED(status)) {
        std::string text = "signal: " + signalName(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return std::unexpected(text);
    }
    return std::unexpected("wait: unexpected status " + std::to_string(status));
}

}  // namespace

std::optional<std::string> lookPath(std::string_view program) {
    if (program.empty()) return std::nullopt;
    // A name with a slash skips the search, so "./tool" or "bin/tool" is resolved against the
    // current folder.
    if (program.find('/') != std::string_view::npos) return executableAt(std::filesystem::path(program));
    const char* variable = std::getenv("PATH");
    std::string_view searchPath = variable ? std::string_view(variable) : kDefaultSearchPath;
    // Tries the entries in order and gives the first hit. With $PATH "/a::/b" it tries "/a/prog",
    // then "./prog", then "/b/prog".
    for (;;) {
        std::size_t colon = searchPath.find(':');
        std::string_view folder = searchPath.substr(0, colon);
        // An empty entry is the current folder, as in a shell.
        auto found = executableAt(std::filesystem::path(folder.empty() ? "." : folder) / program);
        if (found) return found;
        // The text after the last colon is the final entry, so "/a:" tries "/a/prog" and then
        // "./prog".
        if (colon == std::string_view::npos) return std::nullopt;
        searchPath.remove_prefix(colon + 1);
    }
}

bool commandFound(std::string_view program) { return lookPath(program).has_value(); }

/// What a running child shares with its cancel callback, which may run on any thread. Kept on
/// the heap so the callback's pointer stays valid when the childProcess moves.
struct childProcess::state {
    // After the child is reaped this number may belong to an unrelated process, which is why
    // terminate checks reaped under the mutex.
    pid_t pid = -1;
    uniqueFd output;
    uniqueFd wake;  // eventfd written on kill, so a read blocked in poll returns at once

    std::mutex mutex;
    bool reaped = false;  // guarded by mutex: once set the pid may belong to another process
    bool killed = false;  // guarded by mutex

    // Set once, by wait. Its presence means the child has been reaped, and finish and later waits
    // rely on that.
    std::optional<std::expected<void, std::string>> result;

    // The raw pointer stays valid because finish resets cancelHook, waiting out a callback already
    // running, before state_ is released.
    struct killOnCancel {
        state* owner;
        void operator()() const noexcept { owner->terminate(); }
    };
    std::optional<cancelCallback<killOnCancel>> cancelHook;

    // Holding the mutex orders this against the reap in wait. A terminate that takes the lock
    // first kills a pid that is still unreaped; one that comes later sees reaped and sends
    // nothing.
    void terminate() noexcept {
        std::lock_guard lock(mutex);
        if (reaped || killed) return;
        killed = true;
        // The negative pid reaches the whole group and so any grandchildren. If that kill fails,
        // for example because no such group exists, the child alone is signalled.
        if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
        std::uint64_t one = 1;
        // The eventfd counter is never read back, so it stays readable and every later read()
        // returns 0 at once.
        ssize_t ignored = ::write(wake.get(), &one, sizeof one);
        (void)ignored;
    }
};

std::expected<childProcess, std::string> childProcess::start(std::string_view program,
                                                             const std::vector<std::string>& args,
                                                             cancelToken cancel) {
    std::string path(program);
    // A name containing '/' goes to spawnChild exactly as given, so a relative path is resolved by
    // execve against the current folder.
    if (program.find('/') == std::string_view::npos) {
        auto found = lookPath(program);
        if (!found) return std::unexpected("exec: \"" + path + "\": executable file not found in $PATH");
        path = *found;
    }
    // Created before the spawn so that a failure here leaves no child to clean up.
    uniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) return std::unexpected("fork/exec " + path + ": " + errnoText(errno));

    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    // argv[0] is the name as the caller wrote it, not the resolved path.
    argv.emplace_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    auto spawned = spawnChild(path, argv);
    if (!spawned) return std::unexpected(spawned.error());

    auto running = std::make_unique<state>();
    running->pid = spawned->pid;
    running->output = std::move(spawned->output);
    running->wake = std::move(wake);
    // Runs terminate() at once when the token has already fired.
    running->cancelHook.emplace(cancel, state::killOnCancel{running.get()});
    return childProcess(std::move(running));
}

childProcess::childProcess(std::unique_ptr<state> running) : state_(std::move(running)) {}

childProcess::childProcess(childProcess&& other) noexcept = default;

// First kills and reaps the child this object holds, as the destructor would, and only then takes
// the other's state. Self-assignment is skipped because finish would otherwise kill the child
// being kept.
childProcess& childProcess::operator=(childProcess&& other) noexcept {
    if (this != &other) {
        finish();
        state_ = std::move(other.state_);
    }
    return *this;
}

childProcess::~childProcess() { finish(); }

// Only a child that has not been waited for is killed. Once result is set the child is already
// reaped, and terminate would return early anyway.
void childProcess::finish() noexcept {
    if (!state_) return;
    if (!state_->result) {
        state_->terminate();
        (void)wait();
    }
    // Waits for a callback running on another thread; any later one would find the child reaped.
    state_->cancelHook.reset();
    state_.reset();
}

std::size_t childProcess::read(std::span<char> buffer) {
    if (!state_ || buffer.empty()) return 0;
    // Blocks with no timeout on both the output pipe and the wake eventfd.
    std::array<pollfd, 2> watched{{{state_->output.get(), POLLIN, 0}, {state_->wake.get(), POLLIN, 0}}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        // A readable wake means the child was killed. This returns 0 even if output is still
        // buffered in the pipe, so a read after kill looks like the end of output.
        if (watched[1].revents != 0) return 0;
        ssize_t got = ::read(state_->output.get(), buffer.data(), buffer.size());
        // 0 is end of file. It comes only once every holder of the write end has closed it,
        // including grandchildren that inherited standard output.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) return 0;
    }
}

void childProcess::kill() {
    if (state_) state_->terminate();
}

std::expected<void, std::string> childProcess::wait() {
    if (!state_) return std::unexpected("wait: no child process");
    if (state_->result) return *state_->result;
    // Wait for the exit without reaping: until we reap, the pid cannot be reused, so a kill from
    // the cancel callback can never hit an unrelated process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    pid_t reapedPid;
    int waitError = 0;
    bool killed;
    {
        std::lock_guard lock(state_->mutex);
        do {
            reapedPid = ::waitpid(state_->pid, &status, 0);
        } while (reapedPid < 0 && errno == EINTR);
        if (reapedPid < 0) waitError = errno;
        state_->reaped = true;
        killed = state_->killed;
    }
    // killed takes precedence over the real status, so a child that exited normally just as kill()
    // ran still reports "signal: killed".
    if (killed) {
        state_->result = std::unexpected(std::string(kKilled));
    } else if (reapedPid < 0) {
        state_->result = std::unexpected("wait: " + errnoText(waitError));
    } else {
        state_->result = exitResult(status);
    }
    return *state_->result;
}

// A moved-from object has no state and gives -1.
pid_t childProcess::pid() const { return state_ ? state_->pid : -1; }

std::expected<std::string, std::string> runCapture(std::string_view program,
                                                   const std::vector<std::string>& args, cancelToken cancel,
                                                   std::optional<std::size_t> outputLimit) {
    auto child = childProcess::start(program, args, std::move(cancel));
    if (!child) return std::unexpected(child.error());
    std::string output;
    std::array<char, 16384> chunk;
    // The loop ends when read gives 0, at end of output or after a kill. wait then reports
    // "signal: killed" in the second case.
    while (std::size_t got = child->read(chunk)) {
        std::size_t keep = got;
        // keep is the room left under the limit. With a limit of 10, 8 bytes kept and 5 read, keep
        // is 2; afterwards keep is 0 and further chunks are read and dropped. The inner min stops
        // the subtraction from going below zero.
        if (outputLimit) keep = std::min(got, *outputLimit - std::min(*outputLimit, output.size()));
        output.append(chunk.data(), keep);
    }
    auto finished = child->wait();
    // A failed wait discards the output collected so far.
    if (!finished) return std::unexpected(finished.error());
    return output;
}

}  // namespace platform
