// Tests of the child-process runner: results and error texts, cancellation, streaming, descriptor
// hygiene and the child dying with its parent.
#include "platform/process.h"

#include "testing/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::childProcess;
using platform::runCapture;

/// A bound far above what a prompt kill takes, so only a kill that never happened fails it.
constexpr auto kPromptly = 5s;

struct captureCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::optional<std::size_t> outputLimit;
    std::string output;  // expected on success
    std::string error;   // expected error; empty for success
};

TEST(RunCapture, ResultsAndErrorTexts) {
    const captureCase cases[] = {
        {"output captured", "sh", {"-c", "echo hi; echo there"}, {}, "hi\nthere\n", ""},
        {"stderr is not captured", "sh", {"-c", "echo out; echo err >&2"}, {}, "out\n", ""},
        {"non-zero exit", "sh", {"-c", "echo hi; exit 3"}, {}, "", "exit status 3"},
        {"killed by a signal", "sh", {"-c", "kill -TERM $$"}, {}, "", "signal: terminated"},
        {"arguments are not shell text", "printf", {"%s|%s", "a b;$HOME", "*"}, {}, "a b;$HOME|*", ""},
        {"not on the search path",
         "sorvane-no-such-tool",
         {},
         {},
         "",
         "exec: \"sorvane-no-such-tool\": executable file not found in $PATH"},
        {"missing explicit path",
         "/nonexistent/tool",
         {},
         {},
         "",
         "fork/exec /nonexistent/tool: no such file or directory"},
        // The child keeps writing after the cap; it must still run to its end, not stall.
        {"output cap", "sh", {"-c", "yes | head -c 200000"}, 6, "y\ny\ny\n", ""},
        {"stdin is empty", "sh", {"-c", "cat; echo end"}, {}, "end\n", ""},
    };
    for (const captureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runCapture(c.program, c.args, platform::neverCancelled(), c.outputLimit);
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, c.output);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(LookPath, FindsExecutableRegularFilesOnly) {
    testing_support::tempDir dir;
    auto tool = dir.write("bin/tool", "#!/bin/sh\necho tool\n");
    ::chmod(tool.c_str(), 0755);
    auto plain = dir.write("bin/plain", "not executable\n");
    std::filesystem::create_directories(dir.path() / "bin" / "folder");
    std::string folder = (dir.path() / "bin").string();

    std::string savedPath = std::getenv("PATH");
    ::setenv("PATH", ("/nonexistent:" + folder).c_str(), 1);
    EXPECT_EQ(platform::lookPath("tool"), tool.string());
    EXPECT_EQ(platform::lookPath("plain"), std::nullopt);
    EXPECT_EQ(platform::lookPath("folder"), std::nullopt);
    EXPECT_EQ(platform::lookPath(""), std::nullopt);
    EXPECT_TRUE(platform::commandFound("tool"));
    EXPECT_FALSE(platform::commandFound("sh"));
    auto ran = runCapture("tool", {}, platform::neverCancelled());
    ::setenv("PATH", savedPath.c_str(), 1);

    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(*ran, "tool\n");
    // A name with a slash is checked as it is, not searched.
    EXPECT_EQ(platform::lookPath(tool.string()), tool.string());
    EXPECT_EQ(platform::lookPath(plain.string()), std::nullopt);
    auto shell = platform::lookPath("sh");
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(shell->front(), '/');
}

/// Fires source after delay on another thread.
std::jthread cancelLater(platform::cancelSource& source, std::chrono::milliseconds delay) {
    return std::jthread([&source, delay] {
        std::this_thread::sleep_for(delay);
        source.request_stop();
    });
}

TEST(Cancellation, KillsWhileReadingOutput) {
    // Through sh with a trailing command, so sleep is a grandchild holding the output pipe too.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"sleep", "30"}, std::vector<std::string>{"sh", "-c", "sleep 30; true"}}) {
        SCOPED_TRACE(args.front());
        platform::cancelSource source;
        auto started = std::chrono::steady_clock::now();
        auto canceller = cancelLater(source, 200ms);
        auto result = runCapture(args.front(), {args.begin() + 1, args.end()}, source.get_token());
        EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "signal: killed");
    }
}

TEST(Cancellation, KillsWhileWaiting) {
    platform::cancelSource source;
    // The child closes its output first, so our side is already blocked in wait().
    auto child = childProcess::start("sh", {"-c", "exec >&-; sleep 30"}, source.get_token());
    ASSERT_TRUE(child.has_value()) << child.error();
    std::array<char, 64> buffer;
    EXPECT_EQ(child->read(buffer), 0u);
    auto started = std::chrono::steady_clock::now();
    auto canceller = cancelLater(source, 200ms);
    auto result = child->wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "signal: killed");
}

TEST(Cancellation, AlreadyFiredTokenKillsAtOnce) {
    platform::cancelSource source;
    source.request_stop();
    auto result = runCapture("sleep", {"30"}, source.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "signal: killed");
}

TEST(ChildProcess, StreamsOutputInChunks) {
    auto child = childProcess::start("seq", {"1", "20000"}, platform::neverCancelled());
    ASSERT_TRUE(child.has_value()) << child.error();
    std::string expected;
    for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
    std::string got;
    std::array<char, 1000> buffer;
    while (std::size_t n = child->read(buffer)) got.append(buffer.data(), n);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(child->wait().has_value());
    EXPECT_TRUE(child->wait().has_value()) << "a second wait repeats the result";
}

TEST(ChildProcess, KillEndsAnEndlessStream) {
    auto child = childProcess::start("yes", {}, platform::neverCancelled());
    ASSERT_TRUE(child.has_value()) << child.error();
    std::array<char, 4096> buffer;
    ASSERT_GT(child->read(buffer), 0u);
    EXPECT_EQ(buffer[0], 'y');
    child->kill();
    EXPECT_EQ(child->read(buffer), 0u) << "read ends once the child is killed";
    auto result = child->wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "signal: killed");
}

TEST(ChildProcess, DestructorKillsAndReaps) {
    pid_t pid;
    {
        auto child = childProcess::start("sleep", {"30"}, platform::neverCancelled());
        ASSERT_TRUE(child.has_value()) << child.error();
        pid = child->pid();
        childProcess moved = std::move(*child);
        EXPECT_EQ(moved.pid(), pid);
    }
    // Reaped, not a zombie: the pid no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, InheritsOnlyStandardDescriptors) {
    // A descriptor opened without O_CLOEXEC, as a library we do not control might do.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    auto fds =
        runCapture("sh", {"-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0; true"}, platform::neverCancelled());
    ::close(leaky);
    ASSERT_TRUE(fds.has_value()) << fds.error();
    EXPECT_EQ(*fds, "0\n1\n2\n/dev/null\n");
}

/// Waits up to a deadline for pid (a child of ours) to end; gives its wait status.
std::optional<int> reapWithin(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(ChildProcess, DiesWithItsParent) {
    // Orphans are re-parented to this test process, so it can reap the runner's child and see
    // how it ended even where pid 1 does not reap.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        auto child = childProcess::start("sleep", {"60"}, platform::neverCancelled());
        pid_t pid = child ? child->pid() : -1;
        if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t sleeper = -1;
    ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(report[0]);
    ASSERT_GT(sleeper, 0);

    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    auto status = reapWithin(sleeper, 10s);
    if (!status) {
        ::kill(sleeper, SIGKILL);
        ::waitpid(sleeper, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(status.has_value()) << "the child outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

}  // namespace
