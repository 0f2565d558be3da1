// Network-share sources through the HTTP API against a real Samba server on loopback: browsing,
// adding, the incremental scan, listing, direct play and transcodes of share files, editing,
// deleting, reconnection at restart and a share server that stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "blackbox/playback_support.h"
#include "testing/media_fixtures.h"
#include "testing/samba_server.h"
#include "testing/server_process.h"

namespace {

namespace fs = std::filesystem;
using playback_blackbox::eventually;
using playback_blackbox::parseJSON;
using playback_blackbox::sqlOne;
using testing_support::makeMediaFile;
using testing_support::sambaServer;
using testing_support::serverOptions;
using testing_support::serverProcess;

std::string shareBody(const sambaServer& samba, const std::string& share, const std::string& folder,
                      const std::string& name = "", const std::string& password = sambaServer::kPassword) {
    return text::encodeJSON(text::json{{"name", name},
                                       {"host", samba.host()},
                                       {"username", sambaServer::kUser},
                                       {"password", password},
                                       {"share", share},
                                       {"folder", folder}});
}

class ShareSourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = sambaServer::unavailable()) GTEST_SKIP() << *why;
        if (!testing_support::mediaToolsFound()) GTEST_SKIP() << "ffmpeg not found";
        samba_.emplace(std::vector<std::string>{"media"});
        server_.emplace(serverOptions{.root = root_.path()});
    }

    fs::path share() const { return samba_->share("media"); }

    testing_support::rawReply save(const std::string& folder, const std::string& name = "",
                                   const std::string& password = sambaServer::kPassword) {
        return server_->request("POST", "/api/v1/sources/smb", "Content-Type: application/json\r\n",
                                shareBody(*samba_, "media", folder, name, password));
    }

    // Saves a source and waits for its first scan to end; gives its id.
    int64_t addSource(const std::string& folder) {
        auto reply = save(folder);
        EXPECT_EQ(reply.status, 200) << reply.body;
        int64_t id = parseJSON(reply.body).value("id", int64_t{0});
        waitScanEnd();
        return id;
    }

    text::json scanState() { return parseJSON(server_->get("/api/v1/library/scan").body); }

    void waitScanEnd() {
        EXPECT_TRUE(eventually(
            [&] {
                auto sources = parseJSON(server_->get("/api/v1/sources").body);
                for (const auto& source : sources) {
                    if (source.value("scanning", false)) return false;
                }
                return !scanState().value("running", true) && scanState().contains("ended_at");
            },
            60));
    }

    text::json sourceList() { return parseJSON(server_->get("/api/v1/sources").body); }

    testing_support::tempDir root_{"sorvane-share-sources"};  // kept across restarts
    std::optional<sambaServer> samba_;
    std::optional<serverProcess> server_;
};

TEST_F(ShareSourcesTest, BrowsesSharesAndFoldersAndValidatesRequests) {
    fs::create_directories(share() / "Movies");
    fs::create_directories(share() / "Music");
    std::ofstream(share() / "loose.mkv") << "x";
    auto browse = [&](const std::string& body) {
        return server_->request("POST", "/api/v1/sources/smb/browse", "Content-Type: application/json\r\n",
                                body);
    };

    auto shares = browse(shareBody(*samba_, "", ""));
    ASSERT_EQ(shares.status, 200) << shares.body;
    EXPECT_EQ(parseJSON(shares.body),
              (text::json{{"directories", {{{"Name", "media"}, {"Path", "media"}, {"IsDir", true}}}},
                          {"protocol", "SMB 3"}}));

    auto folders = browse(shareBody(*samba_, "media", "/"));
    ASSERT_EQ(folders.status, 200) << folders.body;
    auto listed = parseJSON(folders.body)["directories"];
    ASSERT_EQ(listed.size(), 2u);  // folders only, by name
    EXPECT_EQ(listed[0]["Name"], "Movies");
    EXPECT_EQ(listed[1]["Name"], "Music");

    // Keys match without regard to letter case.
    auto mixed = browse(R"({"HOST":")" + samba_->host() + R"(","UserName":"nobody","PASSWORD":")" +
                        sambaServer::kPassword + R"("})");
    EXPECT_EQ(mixed.status, 200) << mixed.body;

    struct {
        std::string body;
        int status;
        std::string message;
    } failures[] = {
        {"{", 400, "invalid request"},
        {R"({"host":5})", 400, "invalid request"},
        {R"({"host":"-nas"})", 400, "invalid SMB server"},
        {R"({"host":"nas/share"})", 400, "invalid SMB server"},
        {R"({"host":""})", 400, "invalid SMB server"},
        {R"({"host":"nas","share":"media","folder":"a/../b"})", 400, "invalid SMB path"},
        {R"({"host":"nas","share":"me\\dia"})", 400, "invalid SMB path"},
        {shareBody(*samba_, "", "", "", "wrong"), 502,
         "SMB 3 connection failed: logon failure or access denied"},
        {shareBody(*samba_, "media", "Missing"), 502, "SMB 3 connection failed: no such share or folder"},
    };
    for (const auto& f : failures) {
        auto reply = browse(f.body);
        EXPECT_EQ(reply.status, f.status) << f.body;
        EXPECT_EQ(reply.body, f.message + "\n") << f.body;
    }
}

TEST_F(ShareSourcesTest, SavesOnlyReachableSourcesAndListsThemWithoutCredentials) {
    fs::create_directories(share() / "Movies");
    auto saved = save("/Movies/", "  ");
    ASSERT_EQ(saved.status, 200) << saved.body;
    auto answer = parseJSON(saved.body);
    EXPECT_EQ(answer["saved"], true);
    EXPECT_EQ(answer["protocol"], "SMB 3");
    waitScanEnd();

    auto sources = sourceList();
    ASSERT_EQ(sources.size(), 1u);
    const std::string root = "//" + samba_->host() + "/media/Movies";
    EXPECT_EQ(sources[0], (text::json{{"id", answer["id"]},
                                      {"name", "media"},
                                      {"type", "smb3"},
                                      {"host", samba_->host()},
                                      {"share", "media"},
                                      {"folder", "Movies"},
                                      {"mount_path", root},
                                      {"enabled", true},
                                      {"status", "connected"},
                                      {"scanning", false}}));
    // The password is stored sealed, never as given.
    std::string stored = sqlOne(*server_, "SELECT password_encrypted FROM media_sources");
    EXPECT_EQ(stored.find(sambaServer::kPassword), std::string::npos);
    EXPECT_FALSE(stored.empty());

    struct {
        std::string folder;
        std::string password;
        std::string share;
        int status;
        std::string message;
    } failures[] = {
        {"Missing", sambaServer::kPassword, "media", 502, "no such share or folder"},
        {"Movies", "wrong", "media", 502, "logon failure or access denied"},
        {"Movies", sambaServer::kPassword, "", 400, "select an SMB share"},
    };
    for (const auto& f : failures) {
        auto reply = server_->request("POST", "/api/v1/sources/smb", "",
                                      shareBody(*samba_, f.share, f.folder, "x", f.password));
        EXPECT_EQ(reply.status, f.status) << f.folder;
        EXPECT_EQ(reply.body, f.message + "\n");
    }
    EXPECT_EQ(sqlOne(*server_, "SELECT count(*) FROM media_sources"), "1");
    EXPECT_EQ(server_->log().find(sambaServer::kPassword), std::string::npos);
}

TEST_F(ShareSourcesTest, IncrementalScanSkipsUnchangedFilesAndReprobesChangedOnes) {
    makeMediaFile(share() / "Movies" / "Heat (1995).mkv");
    makeMediaFile(share() / "Movies" / "Sub" / "Alien (1979).mp4");
    std::ofstream(share() / "Movies" / "notes.txt") << "not media";
    int64_t id = addSource("Movies");

    const std::string root = "//" + samba_->host() + "/media/Movies";
    auto state = scanState();
    EXPECT_EQ(state["source"], "Movies");
    EXPECT_EQ(state["scanned"], 2);
    EXPECT_EQ(state["checked"], 2);
    EXPECT_FALSE(state.contains("error")) << state;
    EXPECT_EQ(sqlOne(*server_, "SELECT video_codec FROM media WHERE path=?", {root + "/Heat (1995).mkv"}),
              "h264");
    std::string heatID = sqlOne(*server_, "SELECT id FROM media WHERE path=?", {root + "/Heat (1995).mkv"});
    std::string discovered = sqlOne(*server_, "SELECT discovered_at FROM media WHERE id=?", {heatID});

    // The listing labels share items after the source's folder.
    auto items = parseJSON(server_->get("/api/v1/library").body);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) EXPECT_EQ(item["library"], "Movies") << item;

    // A rescan is told apart from the last one by its start time (whole seconds).
    auto rescan = [&] {
        std::string previous = scanState().value("started_at", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(server_->request("POST", "/api/v1/sources/" + std::to_string(id) + "/scan").status, 200);
        EXPECT_TRUE(eventually(
            [&] {
                auto now = scanState();
                return now.value("started_at", "") != previous && !now.value("running", true);
            },
            30));
        return scanState();
    };
    // Unchanged: nothing written.
    state = rescan();
    EXPECT_EQ(state["scanned"], 0);
    EXPECT_EQ(state["checked"], 2);

    // A changed file is probed again and keeps its id and discovery time; a deleted one keeps its row.
    makeMediaFile(share() / "Movies" / "Heat (1995).mkv", {"", "", "", "A longer title tag for a new size"});
    fs::remove(share() / "Movies" / "Sub" / "Alien (1979).mp4");
    state = rescan();
    EXPECT_EQ(state["scanned"], 1);
    EXPECT_EQ(sqlOne(*server_, "SELECT id FROM media WHERE path=?", {root + "/Heat (1995).mkv"}), heatID);
    EXPECT_EQ(sqlOne(*server_, "SELECT discovered_at FROM media WHERE id=?", {heatID}), discovered);
    EXPECT_EQ(sqlOne(*server_, "SELECT size FROM media WHERE id=?", {heatID}),
              std::to_string(fs::file_size(share() / "Movies" / "Heat (1995).mkv")));
    EXPECT_EQ(sqlOne(*server_, "SELECT count(*) FROM media"), "2");

    // A row from before file_modified_at existed gets the time without a probe.
    sqlOne(*server_, "UPDATE media SET file_modified_at=0,discovered_at=0,video_codec='kept' WHERE id=?",
           {heatID});
    state = rescan();
    EXPECT_EQ(state["scanned"], 1);
    EXPECT_EQ(sqlOne(*server_, "SELECT video_codec FROM media WHERE id=?", {heatID}), "kept");
    EXPECT_NE(sqlOne(*server_, "SELECT file_modified_at FROM media WHERE id=?", {heatID}), "0");
    EXPECT_EQ(sqlOne(*server_, "SELECT file_modified_at=discovered_at FROM media WHERE id=?", {heatID}), "1");
}

TEST_F(ShareSourcesTest, PlaysAndTranscodesShareFiles) {
    makeMediaFile(share() / "Movies" / "Heat (1995).mkv");
    addSource("Movies");
    const fs::path local = share() / "Movies" / "Heat (1995).mkv";
    std::ifstream in(local, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string id = sqlOne(*server_, "SELECT id FROM media WHERE name='Heat (1995)'");

    auto whole = server_->get("/api/v1/media/" + id);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.header("content-type"), "video/x-matroska");

    auto range = server_->get("/api/v1/media/" + id, "Range: bytes=100-1099\r\n");
    ASSERT_EQ(range.status, 206);
    EXPECT_EQ(range.body, content.substr(100, 1000));
    EXPECT_EQ(range.header("content-range"), "bytes 100-1099/" + std::to_string(content.size()));

    auto transcoded = server_->get("/api/v1/transcode/" + id);
    ASSERT_EQ(transcoded.status, 200);
    ASSERT_GT(transcoded.body.size(), 188u * 10);
    EXPECT_EQ(transcoded.body[0], 0x47);  // MPEG-TS sync byte
    EXPECT_EQ(parseJSON(server_->get("/api/v1/activity/transcodes").body)[0]["state"], "completed");
}

TEST_F(ShareSourcesTest, DisablingDeletingAndStoppingSources) {
    makeMediaFile(share() / "Movies" / "Heat (1995).mkv");
    int64_t id = addSource("Movies");
    const std::string sid = std::to_string(id);
    std::string mediaID = sqlOne(*server_, "SELECT id FROM media");

    auto patch = [&](const std::string& body) {
        return server_->request("PATCH", "/api/v1/sources/" + sid, "", body);
    };
    ASSERT_EQ(patch(R"({"enabled":false})").status, 200);
    EXPECT_EQ(sourceList()[0]["name"], "media");  // unchanged
    EXPECT_EQ(server_->get("/api/v1/media/" + mediaID).status, 404);
    auto renamed = patch(R"({"name":"  Films ","enabled":true})");
    EXPECT_EQ(parseJSON(renamed.body), (text::json{{"id", id}, {"updated", true}}));
    EXPECT_EQ(sourceList()[0]["name"], "Films");
    EXPECT_EQ(server_->get("/api/v1/media/" + mediaID).status, 200);
    EXPECT_EQ(patch(R"({"enabled":"yes"})").body, "invalid source update\n");

    auto stopIdle = server_->request("DELETE", "/api/v1/sources/" + sid + "/scan");
    EXPECT_EQ(parseJSON(stopIdle.body), (text::json{{"source_id", id}, {"stopped", false}}));
    for (const char* bad : {"x", "1.5", "9223372036854775808"}) {
        EXPECT_EQ(server_->request("DELETE", std::string("/api/v1/sources/") + bad + "/scan").body,
                  "invalid source id\n");
    }
    EXPECT_EQ(server_->request("POST", "/api/v1/sources/999/scan").status, 404);

    // Rows under the root whatever their letter case go; a sibling share's rows stay.
    const std::string root = "//" + samba_->host() + "/media/Movies";
    std::string upper = "//" + samba_->host() + "/MEDIA/movies/b.mkv";
    std::string sibling = root + "2/c.mkv";
    playback_blackbox::insertMedia(*server_, upper);
    playback_blackbox::insertMedia(*server_, sibling);
    auto deleted = server_->request("DELETE", "/api/v1/sources/" + sid);
    EXPECT_EQ(parseJSON(deleted.body),
              (text::json{{"deleted", true}, {"id", id}, {"source_media_deleted", false}}));
    EXPECT_EQ(sqlOne(*server_, "SELECT group_concat(path) FROM media"), sibling);
    EXPECT_EQ(sourceList(), text::json::array());
    EXPECT_EQ(server_->request("DELETE", "/api/v1/sources/" + sid).status, 404);
    EXPECT_TRUE(fs::exists(share() / "Movies" / "Heat (1995).mkv"));
}

TEST_F(ShareSourcesTest, RestartReconnectsSourcesAndRecordsFailures) {
    makeMediaFile(share() / "Movies" / "Heat (1995).mkv");
    addSource("Movies");
    std::string mediaID = sqlOne(*server_, "SELECT id FROM media");
    const fs::path root = root_.path();

    server_->stop();
    server_.emplace(serverOptions{.root = root});
    EXPECT_TRUE(eventually([&] { return sourceList()[0]["status"] == "connected"; }, 20));
    EXPECT_EQ(server_->get("/api/v1/media/" + mediaID).status, 200);

    server_->stop();
    samba_->setPassword("a-new-password");
    server_.emplace(serverOptions{.root = root});
    EXPECT_TRUE(eventually([&] { return sourceList()[0].contains("last_error"); }, 20));
    auto source = sourceList()[0];
    EXPECT_EQ(source["status"], "offline");
    EXPECT_EQ(source["last_error"], "logon failure or access denied");
    EXPECT_EQ(server_->get("/api/v1/media/" + mediaID).status, 404);

    // A new credential key: the stored password cannot be opened; the source stays offline and its
    // recorded error is left as it was.
    server_->stop();
    samba_->setPassword(sambaServer::kPassword);
    fs::remove(root / "data" / "credential.dat");
    // The log of one root spans its runs: wait for this run's line about the source.
    auto sourceLines = [&] {
        std::string log = server_->log();
        std::size_t count = 0;
        for (auto at = log.find("share source"); at != std::string::npos;
             at = log.find("share source", at + 1))
            ++count;
        return count;
    };
    std::size_t before = sourceLines();
    server_.emplace(serverOptions{.root = root});
    EXPECT_TRUE(eventually([&] { return sourceLines() > before; }, 20));
    source = sourceList()[0];
    EXPECT_EQ(source["status"], "offline");
    EXPECT_EQ(source["last_error"], "logon failure or access denied");
}

TEST_F(ShareSourcesTest, SilentShareServerStallsOnlyItsOwnSource) {
    sambaServer other(std::vector<std::string>{"other"});
    makeMediaFile(share() / "Movies" / "Heat (1995).mkv");
    makeMediaFile(other.share("other") / "Movies" / "Alien (1979).mkv");
    addSource("Movies");
    auto second = server_->request("POST", "/api/v1/sources/smb", "", shareBody(other, "other", "Movies"));
    ASSERT_EQ(second.status, 200) << second.body;
    waitScanEnd();
    std::string healthy = sqlOne(*server_, "SELECT id FROM media WHERE name='Heat (1995)'");
    std::string stuck = sqlOne(*server_, "SELECT id FROM media WHERE name='Alien (1979)'");

    other.freeze();
    auto pending = std::async(std::launch::async, [&] { return server_->get("/api/v1/media/" + stuck); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto started = std::chrono::steady_clock::now();
    auto streamed = server_->get("/api/v1/media/" + healthy);
    EXPECT_EQ(streamed.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    other.thaw();
    pending.wait();
}

TEST_F(ShareSourcesTest, ServerEndsItsShareHelpersWhenItDies) {
    fs::create_directories(share() / "Movies");
    addSource("Movies");
    std::vector<pid_t> helpers;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find("--share-helper") != std::string::npos &&
            cmdline.find(server_->data().string()) != std::string::npos) {
            helpers.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    ASSERT_FALSE(helpers.empty());
    ::kill(server_->pid(), SIGKILL);
    server_->stop();
    EXPECT_TRUE(eventually([&] {
        for (pid_t pid : helpers) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(status, line);
            // Gone, or a zombie waiting for a reaper.
            if (!line.empty() && line.find(") Z") == std::string::npos) return false;
        }
        return true;
    }));
}

}  // namespace
