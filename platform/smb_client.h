// The server's side of the share connector: a pool of helper processes, one per (host, port,
// user), each reached through its socket with a time-out. A helper that misses its time-out is
// killed and started afresh on the next request, so a share that hangs stalls only its own source.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/smb_protocol.h"

namespace platform {

/// Who to connect as, and where. The password lives only here and in the helper's memory.
struct shareLogin {
    std::string host;   ///< name or IPv4 address, without the port
    uint16_t port = 0;  ///< 0: the default SMB port
    std::string user;
    std::string password;
};

/// What a share entry is; links are reported, never followed.
enum class shareEntryType { folder, file, link, other };

/// One entry of a share folder, or the information of one path.
struct shareEntry {
    std::string name;
    shareEntryType type = shareEntryType::other;
    int64_t size = 0;
    int64_t modifiedMs = 0;  ///< Unix milliseconds
};

/// The libsmbclient address of `path` ("share/folder/file", no leading slash) on the login's
/// server: "smb://host[:port]/path", with "%" and "?" escaped because the library decodes them.
std::string shareURL(const shareLogin& login, const std::string& path);

class shareConnector;

/// A file opened through a helper; reads reopen it transparently after a helper restart.
class shareFile {
  public:
    ~shareFile();
    shareFile(const shareFile&) = delete;
    shareFile& operator=(const shareFile&) = delete;

    /// The file's information when it was opened.
    const shareEntry& info() const { return info_; }
    /// Reads up to buffer.size() bytes at offset; 0 at the end of the file.
    std::expected<std::size_t, std::string> readAt(int64_t offset, std::span<char> buffer);

  private:
    friend class shareConnector;
    shareFile(shareConnector& owner, shareLogin login, std::string path, shareEntry info, int handle,
              uint64_t generation);

    shareConnector& owner_;
    shareLogin login_;
    std::string path_;
    shareEntry info_;
    int handle_;
    uint64_t generation_;
};

/// The pool of share helpers. Thread-safe; requests to one helper run one at a time.
class shareConnector {
  public:
    /// `helperProgram` is the server's executable (started with kShareHelperFlag); helper state
    /// folders go under `stateRoot`; `timeout` bounds each request to a helper.
    shareConnector(std::string helperProgram, std::string stateRoot,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~shareConnector();
    shareConnector(const shareConnector&) = delete;
    shareConnector& operator=(const shareConnector&) = delete;

    /// The server's disk shares, in the server's order.
    std::expected<std::vector<std::string>, std::string> listShares(const shareLogin& login);
    /// The entries of a folder ("share" or "share/folder"), sorted by the bytes of their names.
    std::expected<std::vector<shareEntry>, std::string> listFolder(const shareLogin& login,
                                                                   const std::string& path);
    /// The information of one path (its name is the last path element).
    std::expected<shareEntry, std::string> stat(const shareLogin& login, const std::string& path);
    /// Opens a file for reading.
    std::expected<std::unique_ptr<shareFile>, std::string> open(const shareLogin& login,
                                                                const std::string& path);

    /// The process ids of the running helpers (tests).
    std::vector<pid_t> helperPids();

  private:
    friend class shareFile;
    struct helper;
    std::shared_ptr<helper> helperFor(const shareLogin& login);
    std::expected<void, std::string> ensureRunning(helper& h, const shareLogin& login);
    std::expected<shareFrame, std::string> exchange(helper& h, const nlohmann::json& header);
    std::expected<nlohmann::json, std::string> exchangeInto(helper& h, const nlohmann::json& header,
                                                            std::span<char> data, std::size_t& dataSize);
    std::expected<shareFrame, std::string> call(const shareLogin& login, const nlohmann::json& header);

    std::string program_;
    std::string stateRoot_;
    std::chrono::milliseconds timeout_;
    std::mutex poolMu_;
    std::map<std::string, std::shared_ptr<helper>> helpers_;  // guarded by poolMu_, by host:port/user
};

}  // namespace platform
