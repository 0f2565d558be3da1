// Child processes found on the executable search path (ffprobe, ffmpeg, nvidia-smi, yt-dlp):
// a one-shot runner that captures standard output, and a streaming child for long encodes.
//
// Every child gets /dev/null as standard input, a pipe as standard output and our standard error.
// It inherits no other descriptor, runs in a process group of its own, and is killed with SIGKILL
// when its cancel token fires, when our side kills it, or when the server dies. The runner never
// writes to a child, so a child closing its end cannot raise SIGPIPE here; main still ignores
// SIGPIPE for the sockets, and children get the default SIGPIPE action back.
//
// main must not set SIGCHLD to SIG_IGN: the kernel would then reap children itself and no exit
// status could be reported.
#pragma once

#include "platform/cancel.h"

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Searches $PATH for program the way a shell does: a name containing '/' is checked as it is,
/// an empty $PATH entry means the current folder, and an unset $PATH means "/bin:/usr/bin".
/// Gives the absolute path of an executable regular file, or nullopt.
std::optional<std::string> lookPath(std::string_view program);

/// Whether lookPath finds program.
bool commandFound(std::string_view program);

/// A running child process whose standard output we read as it is produced. Move-only.
///
/// read() and wait() belong to one thread at a time; kill() and the cancel token may be used from
/// any thread. The parent-death signal that kills the child with the server is tied to the thread
/// that called start(), so that thread must outlive the child: callers wait for their children
/// on the thread that started them (a pool thread that runs the whole request does).
class childProcess {
  public:
    /// Starts program (resolved with lookPath; never through a shell) with args as argv[1...].
    /// Errors: `exec: "NAME": executable file not found in $PATH`, or `fork/exec PATH: reason`
    /// when the program cannot be executed.
    static std::expected<childProcess, std::string> start(std::string_view program,
                                                          const std::vector<std::string>& args,
                                                          cancelToken cancel);

    childProcess(childProcess&& other) noexcept;
    childProcess& operator=(childProcess&& other) noexcept;
    childProcess(const childProcess&) = delete;
    childProcess& operator=(const childProcess&) = delete;

    /// Kills a child that is still running and reaps it.
    ~childProcess();

    /// Blocks until the child writes output; gives the number of bytes placed in buffer, or 0 at
    /// the end of its output or once it has been killed (by kill() or the cancel token).
    std::size_t read(std::span<char> buffer);

    /// Sends SIGKILL to the child's process group and wakes a blocked read(). Idempotent; does
    /// nothing once the child has been reaped.
    void kill();

    /// Waits for the child to end and reaps it. Errors: "exit status N", "signal: NAME" (for
    /// example "signal: terminated"), and "signal: killed" whenever kill() or the cancel token
    /// ended the child. Later calls give the same result.
    std::expected<void, std::string> wait();

    /// The child's process id (also its process group id).
    pid_t pid() const;

  private:
    struct state;
    explicit childProcess(std::unique_ptr<state> running);
    void finish() noexcept;

    std::unique_ptr<state> state_;
};

/// Runs program with args to its end and gives its standard output. With outputLimit, only the
/// first outputLimit bytes are kept; the rest is read and dropped so the child never stalls on a
/// full pipe. Errors are those of childProcess::start and childProcess::wait.
std::expected<std::string, std::string> runCapture(std::string_view program,
                                                   const std::vector<std::string>& args, cancelToken cancel,
                                                   std::optional<std::size_t> outputLimit = std::nullopt);

}  // namespace platform
