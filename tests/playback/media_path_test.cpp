// The root guard of direct play and transcodes: ids, path cleaning and the serving roots.
#include <gtest/gtest.h>

#include "playback/media_path.h"
#include "playback_fixture.h"

namespace {

// Accepted: one optional sign followed by decimal digits fitting in int64. INT64_MAX passes and
// one more fails; surrounding spaces, hex, fractions and a doubled sign are all rejected.
TEST(mediaID, parsesSigned64BitDecimalsOnly) {
    struct {
        std::string text;
        std::optional<int64_t> want;
    } cases[] = {
        {"42", 42},  {"+7", 7},           {"-3", -3},           {"9223372036854775807", INT64_MAX},
        {"", {}},    {"abc", {}},         {"1.5", {}},          {"9223372036854775808", {}},
        {" 5", {}},  {"5 ", {}},          {"+-5", {}},          {"0x10", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(playback::parseMediaID(c.text), c.want);
    }
}

// absolutePath cleans paths lexically, resolving ".", ".." and repeated slashes. insideRoot then
// accepts the root itself or the root followed by '/', comparing bytes, so "/media2" and "/Media"
// fall outside "/media".
TEST(rootGuard, cleansPathsAndComparesBytes) {
    struct {
        std::string file, root;
        bool inside;
    } cases[] = {
        {"/media/Movies/a.mkv", "/media", true},
        {"/media", "/media", true},
        {"/media2/x.mkv", "/media", false},    // the root must be followed by a separator
        {"/media/../other/x.mkv", "/media", false},
        {"/Media/a.mkv", "/media", false},     // case-sensitive
        {"/media//Movies/./a.mkv", "/media/", true},
        {"/Movies/a.mkv", "/", true},          // the file-system root as a library
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " in " + c.root);
        auto file = playback::absolutePath(c.file);
        auto root = playback::absolutePath(c.root);
        ASSERT_TRUE(file && root);
        EXPECT_EQ(playback::insideRoot(*file, *root), c.inside);
    }
    // The trailing slash is dropped after ".." removes "media".
    EXPECT_EQ(playback::absolutePath("/media/../other//x.mkv/").value(), "/other/x.mkv");
    // Any run of slashes alone collapses to the root.
    EXPECT_EQ(playback::absolutePath("///").value(), "/");
}

class pathForTest : public playback_testing::serverFixture {};

TEST_F(pathForTest, servesOnlyRowsInsideTheLibraryOrAHealthySource) {
    const std::string library = s_.library;
    const std::string mount = (dir_.path() / "share").string();
    // Three sources follow: an enabled one without error, a disabled one, and an enabled one with
    // last_error set. The bound values are mount_path, enabled and last_error.
    ASSERT_TRUE(s_.db->execute("INSERT INTO media_sources(name,source_type,host,share_name,folder,username,"
                               "password_encrypted,mount_path,enabled,last_error,created_at) "
                               "VALUES('nas','smb','h','s','','','',?,?,?,'x')",
                               mount, 1, ""));
    ASSERT_TRUE(s_.db->execute("INSERT INTO media_sources(name,source_type,host,share_name,folder,username,"
                               "password_encrypted,mount_path,enabled,last_error,created_at) "
                               "VALUES('off','smb','h','s','','','',?,?,?,'x')",
                               (dir_.path() / "disabled").string(), 0, ""));
    ASSERT_TRUE(s_.db->execute("INSERT INTO media_sources(name,source_type,host,share_name,folder,username,"
                               "password_encrypted,mount_path,enabled,last_error,created_at) "
                               "VALUES('broken','smb','h','s','','','',?,?,?,'x')",
                               (dir_.path() / "broken").string(), 1, "unreachable"));

    // Stored paths are cleaned before the check: a ".." that stays inside the library is served in
    // its cleaned form, while one that leaves it is refused.
    struct {
        std::string stored;
        std::optional<std::string> want;  // the path served, or refused
    } cases[] = {
        {library + "/Movies/a.mkv", library + "/Movies/a.mkv"},
        {library + "/Movies/../b.mkv", library + "/b.mkv"},
        {mount + "/c.mkv", mount + "/c.mkv"},
        {library + "2/x.mkv", std::nullopt},
        {library + "/../outside.mkv", std::nullopt},
        {(dir_.path() / "disabled" / "d.mkv").string(), std::nullopt},
        {(dir_.path() / "broken" / "e.mkv").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        int64_t id = addMedia(c.stored);
        auto path = playback::pathFor(s_, std::to_string(id));
        if (c.want) {
            // The ternary turns an unexpected refusal into a string mismatch that prints the
            // error; the refused branch below does the same with the served path.
            EXPECT_EQ(path ? *path : "refused: " + path.error(), *c.want);
        } else {
            EXPECT_EQ(path ? "served: " + *path : path.error(), "media outside library");
        }
    }
    // An unknown numeric id fails without its message being checked, while a non-numeric id fails
    // as "invalid media id" before any lookup.
    EXPECT_FALSE(playback::pathFor(s_, "999").has_value());
    auto malformed = playback::pathFor(s_, "abc");
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error(), "invalid media id");
}

}  // namespace
