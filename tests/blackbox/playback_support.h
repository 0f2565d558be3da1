// Helpers shared by the playback black-box tests: catalogue rows read and written straight in the
// server's database file, a scan through the API, tool folders for PATH, and JSON replies.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process.h"
#include "testing/server_process.h"
#include "text/json.h"

namespace playback_blackbox {

using testing_support::serverProcess;

inline text::json parseJSON(const std::string& body) {
    auto value = text::decodeFirstValue(body);
    EXPECT_TRUE(value.has_value()) << body;
    return value ? *value : text::json();
}

/// Runs one statement on the server's database file (beside the running server) and gives the
/// first column of the first row as text, or the new rowid for statements without rows.
inline std::string sqlOne(const serverProcess& server, const std::string& sql,
                          const std::vector<std::string>& binds = {}) {
    sqlite3* db = nullptr;
    std::string file = (server.data() / "sorvane-network.db").string();
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(error);
    }
    for (std::size_t i = 0; i < binds.size(); ++i) {
        sqlite3_bind_text(statement, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    std::string out;
    int stepped = sqlite3_step(statement);
    if (stepped == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        out = text ? reinterpret_cast<const char*>(text) : "";
    } else if (stepped == SQLITE_DONE) {
        out = std::to_string(sqlite3_last_insert_rowid(db));
    } else {
        std::string error = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        throw std::runtime_error(error);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

/// Adds a catalogue row for `path` without a scan (for files a scan would not take) and gives its id.
inline std::string insertMedia(const serverProcess& server, const std::filesystem::path& path,
                               const std::string& name = "Item", const std::string& kind = "movie") {
    return sqlOne(server, "INSERT INTO media(path,name,kind,size,updated_at) VALUES(?,?,?,0,'x')",
                  {path.string(), name, kind});
}

/// Runs a full scan through the API.
inline void scanLibrary(const serverProcess& server) {
    auto reply = server.request("POST", "/api/v1/library/scan");
    ASSERT_EQ(reply.status, 200) << reply.body;
}

/// The catalogue id of a scanned file.
inline std::string mediaID(const serverProcess& server, const std::filesystem::path& path) {
    return sqlOne(server, "SELECT id FROM media WHERE path=?", {path.string()});
}

/// A folder to put first on PATH: links to the real programs named, plus scripts by name.
class toolFolder {
public:
    explicit toolFolder(std::initializer_list<const char*> realPrograms) {
        std::filesystem::create_directories(bin());
        for (const char* program : realPrograms) {
            auto real = platform::lookPath(program);
            if (real) std::filesystem::create_symlink(*real, bin() / program);
        }
    }
    /// Writes an executable shell script named `program`.
    void script(const std::string& program, const std::string& body) const {
        std::filesystem::path file = dir_.write("bin/" + program, "#!/bin/sh\n" + body);
        ::chmod(file.c_str(), 0755);
    }
    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
    /// The folder alone, with the shell's own folders (for sh, sleep, cat) behind it when asked.
    std::string path(bool withSystem) const { return bin().string() + (withSystem ? ":/usr/bin:/bin" : ""); }

private:
    testing_support::tempDir dir_{"sorvane-tools"};
};

/// Polls `check` every 20 ms until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& check, double seconds = 5) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// The first entry of a JSON array whose "media_id" is `id`, or null.
inline text::json entryFor(const text::json& list, const std::string& id) {
    for (const auto& entry : list) {
        if (std::to_string(entry.value("media_id", int64_t{0})) == id) return entry;
    }
    return nullptr;
}

inline text::json playbackList(const serverProcess& server) {
    return parseJSON(server.get("/api/v1/activity/playback").body);
}

inline text::json transcodeList(const serverProcess& server) {
    return parseJSON(server.get("/api/v1/activity/transcodes").body);
}

/// A GET left open: the request is sent, the head and the first body bytes read, and the client
/// then stops reading until it hangs up (on destruction or hangUp()).
class openStream {
public:
    openStream(unsigned short port, const std::string& target, std::size_t bodyBytes = 1) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
        std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        wanted_ = bodyBytes;
    }
    ~openStream() { hangUp(); }
    openStream(const openStream&) = delete;
    openStream& operator=(const openStream&) = delete;

    /// Reads until the head and `bodyBytes` more bytes are in; false when the connection ends first.
    bool readStart() {
        char buffer[4096];
        for (;;) {
            std::size_t head = received_.find("\r\n\r\n");
            if (head != std::string::npos && received_.size() >= head + 4 + wanted_) return true;
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string& received() const { return received_; }
    void hangUp() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::size_t wanted_ = 1;
    std::string received_;
};

/// Runs a program to its end and gives its standard output, failing the test on an error.
inline std::string run(const std::string& program, const std::vector<std::string>& args) {
    auto out = platform::runCapture(program, args, platform::neverCancelled());
    EXPECT_TRUE(out.has_value()) << program << ": " << (out ? "" : out.error());
    return out.value_or("");
}

}  // namespace playback_blackbox
