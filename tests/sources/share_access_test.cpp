// The share backend and the loopback relay against a real Samba server: walks in byte order,
// stats, reads, and relay addresses that serve one file only while their grant lives.
#include "sources/share_access.h"

#include <gtest/gtest.h>

#include <fstream>

#include "catalog/file_access.h"
#include "sources/share_relay.h"
#include "testing/raw_http.h"
#include "testing/samba_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sambaServer;

class shareAccess : public ::testing::Test {
  protected:
    // Skips when no Samba server can run. Otherwise it starts one exporting "media" and attaches
    // it as root 1 under //host/media with the test login.
    void SetUp() override {
        if (auto why = sambaServer::unavailable()) GTEST_SKIP() << *why;
        samba_.emplace(std::vector<std::string>{"media"});
        sources::initShareAccess(state_.path().string(), SORVANE_NETWORK_BINARY);
        auto login = sources::shareLoginFor(samba_->host(), sambaServer::kUser, sambaServer::kPassword);
        ASSERT_TRUE(login);
        root_ = "//" + samba_->host() + "/media";
        sources::attachShareRoot(1, root_, *login);
    }
    void TearDown() override {
        sources::detachShareRoot(1);
        // The global share backend and tool-input hooks are cleared so no later test in the
        // process reaches this share.
        catalog::setShareBackend(nullptr);
        catalog::setShareToolInputs(nullptr);
    }

    void write(const std::string& relative, const std::string& content) {
        // Files are written on local disk inside the served share folder and then read back
        // through SMB.
        fs::path file = samba_->share("media") / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    testing_support::tempDir state_{"sorvane-share-access"};
    std::optional<sambaServer> samba_;
    std::string root_;
};

TEST_F(shareAccess, WalksDepthFirstInByteOrder) {
    write("b/x.mkv", "1");
    write("a.mkv", "22");
    write("B.mkv", "333");
    std::vector<std::string> seen;
    auto walked = catalog::walkFiles(
        root_,
        [&](const catalog::walkEntry& e,
            const catalog::walkFailure* f) -> std::expected<catalog::walkAction, std::string> {
            // Any walk failure ends the walk, with the failure's message as the error.
            if (f) return std::unexpected(f->message);
            seen.push_back(e.path.substr(root_.size()) + (e.type == catalog::entryType::folder ? "/" : ""));
            return catalog::walkAction::next;
        });
    ASSERT_TRUE(walked) << walked.error();
    // The root comes first as "/", its suffix being empty. Names sort by byte, so 'B' (0x42)
    // precedes 'a' (0x61) and 'b'. The walk is depth first, so b/x.mkv follows its folder
    // directly.
    EXPECT_EQ(seen, (std::vector<std::string>{"/", "/B.mkv", "/a.mkv", "/b/", "/b/x.mkv"}));

    auto info = catalog::statFile(root_ + "/B.mkv");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->size, 3);
    // Asking for 10 bytes of a one-byte file returns just that byte.
    EXPECT_EQ(catalog::readRange(root_ + "/b/x.mkv", 0, 10).value_or(""), "1");

    // Paths of a root nobody attached, and missing roots, fail with their path in the text.
    EXPECT_FALSE(catalog::statFile("//elsewhere/media/a.mkv"));
    auto missing = catalog::walkFiles(
        root_ + "/nope",
        [](const catalog::walkEntry&,
           const catalog::walkFailure* f) -> std::expected<catalog::walkAction, std::string> {
            if (f) return std::unexpected(f->message);
            return catalog::walkAction::next;
        });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no such share or folder"), std::string::npos) << missing.error();
}

TEST_F(shareAccess, RelayServesOneFileWithRangesWhileItsGrantLives) {
    write("Movies/film.mkv", "0123456789");
    // A share path becomes a loopback HTTP address that ends in /file.mkv, plus a grant that keeps
    // the address alive.
    auto input = catalog::toolInputFor(root_ + "/Movies/film.mkv");
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE(input->address.starts_with("http://127.0.0.1:")) << input->address;
    EXPECT_TRUE(input->address.ends_with("/file.mkv"));

    std::string rest = input->address.substr(std::string("http://127.0.0.1:").size());
    auto port = static_cast<unsigned short>(std::stoi(rest.substr(0, rest.find('/'))));
    std::string target = rest.substr(rest.find('/'));
    // The range 2-5 is inclusive, so it returns four bytes, "2345", with status 206.
    auto ranged = testing_support::rawRequest(port, "GET", target, "Range: bytes=2-5\r\n");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, "2345");

    std::string guessed = target;
    // Changing the first character of the path gives an address that was never issued, so the
    // relay answers 404.
    guessed[1] = guessed[1] == 'a' ? 'b' : 'a';
    EXPECT_EQ(testing_support::rawRequest(port, "GET", guessed).status, 404);
    // Dropping the grant retires its address, and the same target that worked above now gets 404.
    input->grant.reset();
    EXPECT_EQ(testing_support::rawRequest(port, "GET", target).status, 404);

    // Local paths go to the tools as they are.
    auto local = catalog::toolInputFor("/srv/media/a.mkv");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->address, "/srv/media/a.mkv");
}

}  // namespace
