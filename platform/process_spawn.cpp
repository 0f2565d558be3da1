// fork and exec of one child, with the descriptor, signal and parent-death set-up done in between.
//
// The server is multi-threaded, so between fork and exec the child may only make
// async-signal-safe calls: everything it needs (argv, descriptors, signal sets) is prepared
// before the fork, and the child reports an exec failure as a raw errno over a close-on-exec pipe.
#include "platform/process_spawn.h"

#include "platform/errno_text.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace platform {
namespace {

/// Everything the child uses between fork and exec, prepared in the parent.
struct spawnPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    pid_t parentPid = 0;
    int input = -1;    // /dev/null
    int output = -1;   // write end of the standard output pipe
    int report = -1;   // write end of the exec-failure pipe
    long fdLimit = 0;  // highest descriptor to close when close_range is missing
    struct sigaction defaultAction {};
    sigset_t emptySet{};
};

std::unexpected<std::string> spawnError(const std::string& path, int error) {
    return std::unexpected("fork/exec " + path + ": " + errnoText(error));
}

/// Moves fd to a number of 3 or more, so that placing the child's descriptors 0 and 1 with dup2
/// can never overwrite one another (possible when our own standard descriptors are closed).
bool liftAboveStandard(uniqueFd& fd) {
    if (fd.get() >= 3) return true;
    int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return false;
    fd.reset(lifted);
    return true;
}

bool makePipe(uniqueFd& readEnd, uniqueFd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return liftAboveStandard(readEnd) && liftAboveStandard(writeEnd);
}

[[noreturn]] void childFail(const spawnPlan& plan, int error) {
    ssize_t ignored = ::write(plan.report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

/// Closes every descriptor from 3 up except keep (the exec-failure pipe, which is close-on-exec
/// and so disappears at exec on its own).
void closeInherited(const spawnPlan& plan) {
    unsigned keep = static_cast<unsigned>(plan.report);
    bool closedBelow = keep == 3 || ::close_range(3, keep - 1, 0) == 0;
    bool closedAbove = ::close_range(keep + 1, UINT_MAX, 0) == 0;
    if (closedBelow && closedAbove) return;
    // Kernels before 5.9 have no close_range: close one by one.
    for (long fd = 3; fd < plan.fdLimit; ++fd) {
        if (fd != plan.report) ::close(static_cast<int>(fd));
    }
}

/// The child between fork and exec. Signals stay blocked (as the parent thread left them) until
/// every handler inherited from the server is back to its default, so no server handler can run
/// in the child. SIGPIPE is reset too: the server ignores it, its children should not.
[[noreturn]] void runChild(const spawnPlan& plan) {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_DFL || (current.sa_handler == SIG_IGN && sig != SIGPIPE)) continue;
        ::sigaction(sig, &plan.defaultAction, nullptr);
    }
    // Our own process group, so a kill reaches the grandchildren a tool may start.
    ::setpgid(0, 0);
    // Die with the server. The kernel sends this signal when the thread that forked us ends, and
    // a server killed before the prctl took effect would go unnoticed, hence the getppid check.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(plan, errno);
    if (::getppid() != plan.parentPid) ::_exit(127);
    if (::dup2(plan.input, STDIN_FILENO) < 0) childFail(plan, errno);
    if (::dup2(plan.output, STDOUT_FILENO) < 0) childFail(plan, errno);
    closeInherited(plan);
    ::sigprocmask(SIG_SETMASK, &plan.emptySet, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    childFail(plan, errno);
}

/// Waits for a child that failed before exec; it exits at once, so this does not block long.
void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<spawnedChild, std::string> spawnChild(const std::string& path,
                                                    const std::vector<std::string>& argv) {
    uniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input || !liftAboveStandard(input)) return spawnError(path, errno);
    uniqueFd outputRead, outputWrite, reportRead, reportWrite;
    if (!makePipe(outputRead, outputWrite) || !makePipe(reportRead, reportWrite))
        return spawnError(path, errno);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    spawnPlan plan;
    plan.path = path.c_str();
    plan.argv = args.data();
    plan.envp = environ;
    plan.parentPid = ::getpid();
    plan.input = input.get();
    plan.output = outputWrite.get();
    plan.report = reportWrite.get();
    plan.fdLimit = ::sysconf(_SC_OPEN_MAX);
    plan.defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&plan.defaultAction.sa_mask);
    sigemptyset(&plan.emptySet);

    // Block every signal around the fork so that none is handled in the child before its
    // handlers are reset; the parent thread gets its own mask back right after.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    pid_t pid = ::fork();
    int forkError = errno;
    if (pid == 0) runChild(plan);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return spawnError(path, forkError);

    // Also set the group from this side, so a kill sent right after start cannot miss the child.
    ::setpgid(pid, pid);
    outputWrite.reset();
    reportWrite.reset();
    input.reset();

    // Exec closes the report pipe (end of file); a failure before that sends its errno instead.
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(reportRead.get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        reap(pid);
        return spawnError(path, childError);
    }
    return spawnedChild{pid, std::move(outputRead)};
}

}  // namespace platform
