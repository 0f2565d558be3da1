// Black-box harness: Debian's smbd on a free loopback port with read-only shares of temporary
// folders and one test account, stopped (with the RPC helpers it started) at the end of the test.
// Nothing binds beyond 127.0.0.1; NetBIOS is off, so nothing is broadcast.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace testing_support {

class sambaServer {
  public:
    /// Why a Samba server cannot be run here (smbd missing, or not running as root), or nullopt.
    static std::optional<std::string> unavailable();

    /// The account every share accepts. The server maps it to the Unix account "nobody".
    static constexpr const char* kUser = "nobody";
    static constexpr const char* kPassword = "share-test-pw";

    /// Starts smbd with one read-only share per name, each an empty folder (see share()).
    explicit sambaServer(const std::vector<std::string>& shareNames = {"media"});
    ~sambaServer();
    sambaServer(const sambaServer&) = delete;
    sambaServer& operator=(const sambaServer&) = delete;

    unsigned short port() const { return port_; }
    /// The host text a source uses: "127.0.0.1:PORT".
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    /// The folder behind share `name`; files written there are served at once.
    std::filesystem::path share(const std::string& name) const { return root_.path() / "shares" / name; }

    /// Gives the test account a new password (through standard input, never the command line).
    void setPassword(const std::string& password);

    /// Freezes (SIGSTOP) or thaws every process of this server: a server that stops answering.
    void freeze();
    void thaw();
    /// Stops smbd and every helper process it started. Idempotent.
    void stop();

  private:
    std::vector<pid_t> ownProcesses() const;
    std::string configPath() const { return (root_.path() / "smb.conf").string(); }

    tempDir root_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testing_support
