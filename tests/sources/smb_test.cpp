// Share requests without a server: reading the console's JSON, validation, roots and logins.
#include "sources/smb.h"

#include <gtest/gtest.h>

#include "sources/share_access.h"

namespace {

using sources::smbRequest;

// validateSMB returns nothing for a valid request and an error text otherwise. Host, share and
// folder are trimmed before checking, which is why the trailing CR on "media\r" passes while a
// newline inside the folder does not.
TEST(ValidateSMB, ChecksHostAndPathsOnTrimmedCopies) {
    struct {
        std::string host;
        std::string share;
        std::string folder;
        std::optional<std::string> want;
    } cases[] = {
        {"nas1", "media", "", std::nullopt},
        {"nas_2", "", "", std::nullopt},
        {"192.168.1.10:445", "media", "/Movies/", std::nullopt},
        {" nas\t", " media ", "", std::nullopt},
        {"-nas", "", "", "invalid SMB server"},
        {"nas/share", "", "", "invalid SMB server"},
        {"", "", "", "invalid SMB server"},
        {std::string(254, 'a'), "", "", "invalid SMB server"},
        {"nas", "media", "a/../b", "invalid SMB path"},
        {"nas", "..", "", "invalid SMB path"},
        {"nas", "me\\dia", "", "invalid SMB path"},
        {"nas", "media", std::string("a\0b", 3), "invalid SMB path"},
        {"nas", "media", "a\nb", "invalid SMB path"},
        {"nas", "media\r", "", std::nullopt},  // trimmed away
    };
    for (const auto& c : cases) {
        // Only host, share and folder are filled in; name, user name and password stay empty.
        EXPECT_EQ(sources::validateSMB(smbRequest{"", c.host, "", "", c.share, c.folder}), c.want)
            << c.host << " " << c.share << " " << c.folder;
    }
}

// Slashes and backslashes at either end of the folder are trimmed, and inner backslashes become
// forward slashes. A folder made only of a separator adds nothing, and a host port stays in the
// root.
TEST(UncRoot, JoinsHostShareAndTrimmedFolder) {
    struct {
        std::string host;
        std::string share;
        std::string folder;
        std::string want;
    } cases[] = {
        {"nas", "media", "TV/Kids/", "//nas/media/TV/Kids"},
        {"nas", "media", "\\TV\\Kids\\", "//nas/media/TV/Kids"},
        {"nas", "media", "/", "//nas/media"},
        {"nas", "media", "\\", "//nas/media"},
        {"nas:4455", "media", "", "//nas:4455/media"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sources::uncRoot(smbRequest{"", c.host, "", "", c.share, c.folder}), c.want) << c.folder;
    }
}

TEST(ReadSMBRequest, MatchesKeysWithoutLetterCase) {
    // Key names match without regard to letter case. A null share reads as empty and unknown keys
    // are ignored.
    auto request = sources::readSMBRequest(text::json::parse(
        R"({"NAME":"n","host":"h","UserName":"u","Password":"p","share":null,"Folder":"f","other":1})"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Name, "n");
    EXPECT_EQ(request->Host, "h");
    EXPECT_EQ(request->Username, "u");
    EXPECT_EQ(request->Password, "p");
    EXPECT_EQ(request->Share, "");
    EXPECT_EQ(request->Folder, "f");
    // A known key of the wrong type fails, and so does JSON that is not an object.
    EXPECT_FALSE(sources::readSMBRequest(text::json::parse(R"({"host":1})")));
    EXPECT_FALSE(sources::readSMBRequest(text::json::parse(R"(["host"])")));
}

TEST(ShareLoginFor, SplitsThePortAndRefusesIPv6) {
    auto plain = sources::shareLoginFor("nas", "u", "p");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "nas");
    // Without a port, port is 0.
    EXPECT_EQ(plain->port, 0);
    auto ported = sources::shareLoginFor("nas:4455", "u", "p");
    ASSERT_TRUE(ported);
    EXPECT_EQ(ported->host, "nas");
    EXPECT_EQ(ported->port, 4455);
    // The port must lie between 1 and 65535, and an empty port after the colon is refused too.
    EXPECT_EQ(sources::shareLoginFor("nas:0", "u", "p").error(), "invalid SMB port");
    EXPECT_EQ(sources::shareLoginFor("nas:65536", "u", "p").error(), "invalid SMB port");
    EXPECT_EQ(sources::shareLoginFor("nas:", "u", "p").error(), "invalid SMB port");
    // fe80::1 is refused as IPv6 rather than split at a colon.
    EXPECT_EQ(sources::shareLoginFor("fe80::1", "u", "p").error(), "IPv6 addresses are not supported");
}

TEST(SmbSourceJSON, LeavesOutAnEmptyLastError) {
    // Fields in order are id, name, type, host, share, folder, mount path, enabled, status, last
    // error and scanning.
    sources::smbSource source{7,    "Films",     "smb3", "nas", "media", "Movies", "//nas/media/Movies",
                              true, "connected", "",     false};
    // With an empty last error, the key "last_error" is left out of the JSON entirely.
    EXPECT_EQ(text::encodeJSON(sources::toJSON(source)),
              R"({"id":7,"name":"Films","type":"smb3","host":"nas","share":"media","folder":"Movies",)"
              R"("mount_path":"//nas/media/Movies","enabled":true,"status":"connected","scanning":false})");
    source.lastError = "logon failure or access denied";
    EXPECT_EQ(sources::toJSON(source)["last_error"], "logon failure or access denied");
}

}  // namespace
