// Starting one child process with fork and exec: the low-level half of the process runner.
#pragma once

#include "platform/unique_fd.h"

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace platform {

/// A freshly started child: its pid (also its process group id) and the read end of the pipe
/// that is its standard output.
struct spawnedChild {
    pid_t pid = -1;
    uniqueFd output;
};

/// Starts the executable at path with argv (argv[0] included) and the current environment.
/// Standard input is /dev/null, standard error is ours, no other descriptor is inherited, and
/// the child gets SIGKILL when the calling thread ends. Fails with "fork/exec PATH: reason"
/// when the child could not be created or exec failed; no child is left behind then.
std::expected<spawnedChild, std::string> spawnChild(const std::string& path,
                                                    const std::vector<std::string>& argv);

}  // namespace platform
