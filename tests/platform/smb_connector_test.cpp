// The share connector against a real Samba server on loopback: listing, reading, error texts,
// per-port helpers, time-outs and restarts of the helper processes.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/smb_client.h"
#include "testing/samba_server.h"
#include "testing/server_process.h"
#include "testing/temp_dir.h"

namespace {

using platform::shareConnector;
using platform::shareEntryType;
using platform::shareLogin;
using testing_support::sambaServer;

// Creates any missing parent folders first, so tests can drop files into nested share paths such
// as media/Z/x.mkv in one call; binary mode writes the bytes unchanged.
void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Signal 0 sends nothing and only asks whether the process exists and may be signalled, so a zero
// return means the pid is still present.
bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Expected URLs show the escaping: port 0 leaves the port out, a nonzero port appears as
// host:port, and an empty path still ends in a slash. '%' becomes %25 and '?' becomes %3F, while
// spaces, '#' and non-ASCII letters are left as they are.
TEST(ShareURL, EscapesWhatTheLibraryDecodes) {
    struct {
        shareLogin login;
        std::string path;
        std::string want;
    } cases[] = {
        {{"nas", 0, "u", "p"}, "media/Movies/a.mkv", "smb://nas/media/Movies/a.mkv"},
        {{"127.0.0.1", 4455, "u", "p"}, "", "smb://127.0.0.1:4455/"},
        {{"nas", 0, "u", "p"}, "media/100% real?.mkv", "smb://nas/media/100%25 real%3F.mkv"},
        {{"nas", 0, "u", "p"}, "media/Ünïcode #1.mkv", "smb://nas/media/Ünïcode #1.mkv"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::shareURL(c.login, c.path), c.want) << c.path;
}

// Each test gets its own Samba server exporting media and music, and a connector that keeps helper
// state under a fresh temporary folder. When no Samba server can be run, tests are skipped rather
// than failed.
class ShareConnectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = sambaServer::unavailable()) GTEST_SKIP() << *why;
        samba_.emplace(std::vector<std::string>{"media", "music"});
        // The connector is given a four-second duration; the time-out test only requires a frozen
        // server's failure to arrive within eight seconds.
        connector_.emplace(SORVANE_NETWORK_BINARY, (state_.path() / "helpers").string(),
                           std::chrono::seconds(4));
    }

    // Logs in to the loopback server on its own port; overriding the password is how the
    // logon-failure case is provoked.
    shareLogin login(std::string password = sambaServer::kPassword) const {
        return {"127.0.0.1", samba_->port(), sambaServer::kUser, std::move(password)};
    }

    // Declared before samba_ and connector_, so it is destroyed after both and the helper state
    // folder outlives the connector and its helpers.
    testing_support::tempDir state_{"sorvane-share-state"};
    std::optional<sambaServer> samba_;
    std::optional<shareConnector> connector_;
};

TEST_F(ShareConnectorTest, ListsDiskSharesAndFoldersInByteOrder) {
    writeFile(samba_->share("media") / "b.mkv", "bbbb");
    writeFile(samba_->share("media") / "Z" / "x.mkv", "x");
    writeFile(samba_->share("media") / "a 100% ok.mkv", "1234567");
    writeFile(samba_->share("media") / "é.mkv", "e");

    auto shares = connector_->listShares(login());
    ASSERT_TRUE(shares) << shares.error();
    // The order of shares is not part of the contract, so it is sorted; the expected list shows
    // the hidden IPC$ share is filtered out.
    std::sort(shares->begin(), shares->end());
    EXPECT_EQ(*shares, (std::vector<std::string>{"media", "music"}));  // no IPC$

    auto entries = connector_->listFolder(login(), "media");
    ASSERT_TRUE(entries) << entries.error();
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    // Entries come back in byte order: uppercase "Z" sorts before any lowercase name, and the
    // two-byte UTF-8 "é" sorts after all ASCII names.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "a 100% ok.mkv", "b.mkv", "é.mkv"}));
    EXPECT_EQ((*entries)[0].type, shareEntryType::folder);
    EXPECT_EQ((*entries)[1].type, shareEntryType::file);
    // 7 is the length of "1234567", the content written to that file.
    EXPECT_EQ((*entries)[1].size, 7);

    struct stat st {};
    ASSERT_EQ(::stat((samba_->share("media") / "b.mkv").c_str(), &st), 0);
    auto info = connector_->stat(login(), "media/b.mkv");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->name, "b.mkv");
    EXPECT_EQ(info->size, 4);
    // Times are compared in whole milliseconds with the nanoseconds truncated, e.g. 5 s and
    // 999,999,999 ns gives 5999 ms.
    EXPECT_EQ(info->modifiedMs, int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000);
}

TEST_F(ShareConnectorTest, ReadsRangesOfAFileWithAnEscapedName) {
    std::string content;
    // 300,000 bytes cycling a to z, so the expected bytes at any offset are known and offset
    // 123457 lies well inside the file.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
    writeFile(samba_->share("media") / "dir" / "50% off #1.mkv", content);

    auto file = connector_->open(login(), "media/dir/50% off #1.mkv");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)->info().size, static_cast<int64_t>(content.size()));
    std::string buffer(1000, '\0');
    auto n = (*file)->readAt(123457, buffer);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1000u);
    EXPECT_EQ(buffer, content.substr(123457, 1000));
    // A read starting 10 bytes before the end returns a short count of 10 rather than an error; a
    // read at exactly the size returns 0.
    n = (*file)->readAt(static_cast<int64_t>(content.size()) - 10, buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 10u);
    n = (*file)->readAt(static_cast<int64_t>(content.size()), buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
}

TEST_F(ShareConnectorTest, ReportsClearErrors) {
    auto wrong = connector_->listShares(login("not-the-password"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "logon failure or access denied");
    // The right password afterwards works in the same helper (credentials replaced, cache purged).
    EXPECT_TRUE(connector_->listShares(login()));

    auto noShare = connector_->listFolder(login(), "nothing-here");
    ASSERT_FALSE(noShare);
    EXPECT_EQ(noShare.error(), "no such share or folder");
    auto noFolder = connector_->listFolder(login(), "media/missing");
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error(), "no such share or folder");

    // A free port with nothing listening, so the connection is refused; only the prefix of the
    // message is checked, leaving the rest free to carry detail.
    shareLogin closed{"127.0.0.1", testing_support::freeLoopbackPort(), "u", "p"};
    auto refused = connector_->listShares(closed);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("host unreachable")) << refused.error();
}

TEST_F(ShareConnectorTest, ServersThatDifferOnlyByPortGetTheirOwnHelpers) {
    sambaServer other(std::vector<std::string>{"other"});
    shareLogin second{"127.0.0.1", other.port(), sambaServer::kUser, sambaServer::kPassword};
    auto first = connector_->listShares(login());
    auto secondShares = connector_->listShares(second);
    ASSERT_TRUE(first && secondShares);
    EXPECT_EQ(*secondShares, std::vector<std::string>{"other"});
    EXPECT_EQ(connector_->helperPids().size(), 2u);
}

TEST_F(ShareConnectorTest, SilentServerTimesOutAndTheHelperIsReplaced) {
    writeFile(samba_->share("media") / "a.mkv", "abc");
    ASSERT_TRUE(connector_->listFolder(login(), "media"));
    auto before = connector_->helperPids();
    ASSERT_EQ(before.size(), 1u);

    // thaw runs before any assertion, because a failing ASSERT returns early and would otherwise
    // leave the server frozen for the fixture's teardown.
    samba_->freeze();
    auto started = std::chrono::steady_clock::now();
    auto stuck = connector_->listFolder(login(), "media");
    auto waited = std::chrono::steady_clock::now() - started;
    samba_->thaw();
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), "share server did not answer in time");
    EXPECT_LT(waited, std::chrono::seconds(8));
    // The helper that timed out is discarded, so none is listed until the next call starts a new
    // one with a different pid.
    EXPECT_TRUE(connector_->helperPids().empty());

    auto again = connector_->listFolder(login(), "media");
    ASSERT_TRUE(again) << again.error();
    auto after = connector_->helperPids();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
}

TEST_F(ShareConnectorTest, HelperThatDiedIsRestartedAndOpenFilesReopen) {
    writeFile(samba_->share("media") / "a.mkv", "0123456789");
    auto file = connector_->open(login(), "media/a.mkv");
    ASSERT_TRUE(file) << file.error();
    // at(0) throws instead of reading past the end if no helper is running after the open.
    pid_t helper = connector_->helperPids().at(0);
    ::kill(helper, SIGKILL);
    // A short pause lets the kill take effect; the read at offset 3 must then succeed through a
    // restarted helper that reopened the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string buffer(4, '\0');
    auto n = (*file)->readAt(3, buffer);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(buffer, "3456");
    EXPECT_TRUE(connector_->listFolder(login(), "media"));
}

TEST_F(ShareConnectorTest, HelpersEndWithTheirConnector) {
    ASSERT_TRUE(connector_->listShares(login()));
    auto pids = connector_->helperPids();
    ASSERT_EQ(pids.size(), 1u);
    // processAlive is checked right after reset, so the connector's destructor must have ended its
    // helper by the time it returns.
    connector_.reset();
    EXPECT_FALSE(processAlive(pids[0]));
}

}  // namespace
