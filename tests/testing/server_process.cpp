/*
 * Starts the server binary as a child process, with an environment that points it at a loopback
 * port and at folders below a root, and manages its lifetime. The constructor picks or creates the
 * root. start then spawns the binary with standard error appended to server.log and, unless told
 * not to, polls the health endpoint until it answers 200. waitExit and stop reap the child and
 * keep its wait status in exited_ and status_, so later calls return that status instead of
 * waiting on a reaped pid.
 */
#include "testing/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. The socket
// is closed at once, so the port is free only until something else binds it.
unsigned short freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

serverProcess::serverProcess(serverOptions options) {
    // A given root is not owned and stays after the object is destroyed; otherwise ownRoot_ holds
    // a temporary folder that is removed with the object.
    if (options.root) {
        root_ = *options.root;
    } else {
        ownRoot_.emplace("sorvane-server");
        root_ = ownRoot_->path();
    }
    // Only library/ is created here; data/ and cache/ are not.
    std::filesystem::create_directories(root_ / "library");
    start(options);
}

serverProcess::~serverProcess() {
    // A child that was already stopped or reaped is not signalled again.
    if (pid_ > 0 && !exited_) stop();
}

void serverProcess::start(const serverOptions& options) {
    port_ = freeLoopbackPort();
    // The inherited environment is copied into a map so that test settings can replace entries by
    // name.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["SORVANE_NETWORK_ADDR"] = "127.0.0.1:" + std::to_string(port_);
    env["SORVANE_NETWORK_DATA"] = (root_ / "data").string();
    env["SORVANE_NETWORK_LIBRARY"] = (root_ / "library").string();
    env["SORVANE_NETWORK_CACHE"] = (root_ / "cache").string();
    // Never run a second remote gateway on the fixed port from a test unless the test asks.
    env["SORVANE_NETWORK_REMOTE_GATEWAY"] = "launcher";
    // Order matters: defaults above, then options.env overrides, then unset removes, so a name in
    // both env and unset ends up absent.
    for (const auto& [k, v] : options.env) env[k] = v;
    for (const auto& k : options.unset) env.erase(k);

    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // O_APPEND keeps the log of an earlier run in a reused root, and log() returns both runs.
    std::string logPath = (root_ / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string binary = SORVANE_NETWORK_BINARY;
    char* argv[] = {binary.data(), nullptr};
    // The child gets only envp, not this process's environ.
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
    // Without waitReady the server may still be starting or may have exited already; waitExit and
    // log show which.
    if (!options.waitReady) return;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // A non-blocking check on each round, so a crash at start-up fails at once with the log
        // instead of waiting out the 30 seconds.
        if (waitExit(0)) throw std::runtime_error("server exited during start-up:\n" + log());
        try {
            // Refused connections and unparsable replies throw and are retried until the deadline.
            if (rawRequest(port_, "GET", "/api/v1/server").status == 200) return;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("server did not answer within 30 s:\n" + log());
}

std::string serverProcess::log() const {
    std::ifstream in(root_ / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With seconds <= 0 the do-while runs once as a non-blocking check, because the deadline has
// already passed; otherwise it polls every 20 ms. The value returned is the raw waitpid status, so
// WIFEXITED and WEXITSTATUS read the exit code.
std::optional<int> serverProcess::waitExit(double seconds) {
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return status_;
        }
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

int serverProcess::stop() {
    // An already reaped child returns its saved status.
    if (exited_) return status_;
    ::kill(pid_, SIGTERM);
    // Allows up to ten seconds for a graceful exit before SIGKILL; the blocking waitpid below then
    // reaps the killed child.
    if (auto status = waitExit(10)) return *status;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    status_ = status;
    return status_;
}

}  // namespace testing_support
