/*
 * Runs a private smbd for tests, set up entirely under a temporary folder. The constructor writes
 * an smb.conf that points every state, lock, cache and log path into that folder. It then adds the
 * test account with smbpasswd, spawns smbd in the foreground and polls until its loopback port
 * accepts connections. smbd starts helper processes of its own, so freeze, thaw and stop find
 * processes by scanning /proc for command lines that contain this server's configuration path. The
 * destructor calls stop, and then the tempDir member removes the folder.
 */
#include "testing/samba_server.h"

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

#include "platform/process.h"
#include "testing/server_process.h"

extern char** environ;

namespace testing_support {
namespace {

// Runs program with argv, feeding `input` on its standard input; gives its exit status.
int runWithInput(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    // The pipe is close-on-exec; the child keeps the read end only through the dup2 onto
    // descriptor 0.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // Standard output goes to /dev/null; standard error is inherited from the test.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn takes non-const char pointers, so the arguments are copied into strings that
    // outlive the call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (error != 0) {
        ::close(pipeFds[1]);
        return -1;
    }
    (void)!::write(pipeFds[1], input.data(), input.size());
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal and a failed spawn both give -1, which callers treat like any non-zero
    // exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A successful connect means something is listening on the port; each probe uses a new socket and
// closes it.
bool portOpen(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return open;
}

}  // namespace

std::optional<std::string> sambaServer::unavailable() {
    // smbd counts as installed if it is on the search path or at /usr/sbin/smbd, the same fallback
    // the constructor uses.
    if (!platform::lookPath("smbd") && !std::filesystem::exists("/usr/sbin/smbd"))
        return "smbd not installed";
    // Checked after the binary, so a missing smbd is reported first.
    if (::geteuid() != 0) return "smbd needs root to serve files as the test account";
    return std::nullopt;
}

// root_ is created in the member initialiser, so the folder exists before its permissions are
// changed and the configuration is written.
sambaServer::sambaServer(const std::vector<std::string>& shareNames) : root_("sorvane-samba") {
    namespace fs = std::filesystem;
    // smbd serves the files as "nobody", which must be able to reach them.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // Each of these subfolders is named in the configuration below, and they are created before
    // smbd starts.
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log"}) {
        fs::create_directories(root_.path() / sub);
    }
    port_ = freeLoopbackPort();
    std::string dir = root_.path().string();
    std::ostringstream conf;
    // All state lives under the temporary folder, so the system's own Samba data is not used.
    // Guest mapping is off and anonymous access is restricted, so clients must log in with the
    // test account.
    conf << "[global]\n"
         << "  server role = standalone server\n"
         << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
         << "  smb ports = " << port_ << "\n"
         << "  disable netbios = yes\n  server min protocol = SMB2_10\n"
         << "  private dir = " << dir << "/private\n  lock directory = " << dir << "/lock\n"
         << "  state directory = " << dir << "/state\n  cache directory = " << dir << "/cache\n"
         << "  pid directory = " << dir << "/pid\n  ncalrpc dir = " << dir << "/ncalrpc\n"
         << "  log file = " << dir << "/log/log.%m\n"
         << "  passdb backend = tdbsam:" << dir << "/private/passdb.tdb\n"
         << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n"
         << "  map to guest = never\n  restrict anonymous = 2\n";
    // Share folders are created before smbd starts; share() places them under shares/ in the root.
    for (const auto& name : shareNames) {
        fs::create_directories(share(name));
        conf << "[" << name << "]\n  path = " << share(name).string() << "\n  read only = yes\n";
    }
    // The temporary stream is flushed and closed at the end of this statement, before smbpasswd
    // reads the file.
    std::ofstream(configPath()) << conf.str();

    // The password goes through standard input, never the command line.
    std::string pw = std::string(kPassword) + "\n" + kPassword + "\n";
    // -s makes smbpasswd read the new password twice from standard input, -a adds kUser to the
    // passdb file named in the configuration, and -c points it at this configuration instead of
    // the system one.
    if (runWithInput("/usr/bin/smbpasswd", {"smbpasswd", "-c", configPath(), "-s", "-a", kUser}, pw) != 0) {
        throw std::runtime_error("smbpasswd failed");
    }
    // Same lookup as unavailable(), falling back to /usr/sbin/smbd.
    std::string smbd = platform::lookPath("smbd").value_or("/usr/sbin/smbd");
    // --foreground keeps smbd as the spawned child, so pid_ can be waited for in stop().
    std::vector<std::string> args{"smbd", "--foreground", "--no-process-group", "-s", configPath(), "-d0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A throw here skips the destructor; since the spawn failed, there is no process to stop.
    if (::posix_spawn(&pid_, smbd.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("smbd did not start");
    }
    // Polls up to 100 times at 50 ms, about five seconds in all.
    for (int i = 0; i < 100 && !portOpen(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // stop() is called by hand because the destructor does not run when the constructor throws;
    // the tempDir member is still destroyed and removes the folder.
    if (!portOpen(port_)) {
        stop();
        throw std::runtime_error("smbd did not listen");
    }
}

sambaServer::~sambaServer() { stop(); }

// Without -a, smbpasswd changes the password of the account the constructor added.
void sambaServer::setPassword(const std::string& password) {
    std::string pw = password + "\n" + password + "\n";
    if (runWithInput("/usr/bin/smbpasswd", {"smbpasswd", "-c", configPath(), "-s", kUser}, pw) != 0) {
        throw std::runtime_error("smbpasswd failed");
    }
}

std::vector<pid_t> sambaServer::ownProcesses() const {
    // smbd and the RPC helpers it starts (samba-dcerpcd, rpcd_*) all carry our configuration path.
    std::vector<pid_t> pids;
    std::string config = configPath();
    // Only all-digit entries of /proc are processes; a process that exits during the scan gives an
    // empty command line and is not matched.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // cmdline holds the arguments separated by NUL bytes and is read in binary; the
        // configuration path, which contains no NUL, is matched within one argument.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(config) != std::string::npos) pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Only processes found at the time of the call are stopped; a helper started later is not frozen.
void sambaServer::freeze() {
    for (pid_t pid : ownProcesses()) ::kill(pid, SIGSTOP);
}

void sambaServer::thaw() {
    for (pid_t pid : ownProcesses()) ::kill(pid, SIGCONT);
}

// pid_ <= 0 means smbd was never spawned or was already stopped, so repeated calls and the
// destructor after an explicit stop do nothing.
void sambaServer::stop() {
    if (pid_ <= 0) return;
    // Processes are matched again here, so helpers started since any earlier freeze are killed
    // too.
    for (pid_t pid : ownProcesses()) {
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGKILL);
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Helpers are not children of this process and cannot be waited for, so the loop polls /proc
    // up to 50 times at 20 ms, about one second, until none match.
    for (int i = 0; i < 50 && !ownProcesses().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace testing_support
