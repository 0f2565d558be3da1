// Black-box harness: the real sorvane-network binary, started on a free loopback port with its own
// temporary data, library and cache folders, and stopped at the end of the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/raw_http.h"
#include "testing/temp_dir.h"

namespace testing_support {

struct serverOptions {
    /// Extra or overriding environment variables (an empty value sets the variable to "").
    std::map<std::string, std::string> env;
    /// Variables removed from the environment before start.
    std::vector<std::string> unset;
    /// Wait for the health endpoint before returning (false for start-ups expected to fail).
    bool waitReady = true;
    /// Reuse an existing root folder (data/, library/, cache/ inside), e.g. for a restart.
    std::optional<std::filesystem::path> root;
};

class serverProcess {
public:
    explicit serverProcess(serverOptions options = {});
    ~serverProcess();
    serverProcess(const serverProcess&) = delete;
    serverProcess& operator=(const serverProcess&) = delete;

    unsigned short port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path library() const { return root_ / "library"; }
    std::filesystem::path cache() const { return root_ / "cache"; }

    rawReply get(const std::string& target, const std::string& headers = "") const {
        return rawRequest(port_, "GET", target, headers);
    }
    rawReply request(const std::string& method, const std::string& target, const std::string& headers = "",
                     const std::string& body = "") const {
        return rawRequest(port_, method, target, headers, body);
    }

    /// Everything the server wrote to standard error so far.
    std::string log() const;
    /// Waits up to `seconds` for the process to exit by itself; its exit status, or nullopt.
    std::optional<int> waitExit(double seconds);
    /// Stops the server (SIGTERM, then SIGKILL) and gives its wait status.
    int stop();
    pid_t pid() const { return pid_; }

private:
    void start(const serverOptions& options);

    std::optional<tempDir> ownRoot_;
    std::filesystem::path root_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

/// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon after).
unsigned short freeLoopbackPort();

}  // namespace testing_support
