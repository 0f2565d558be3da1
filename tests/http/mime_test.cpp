// The extension table: built-ins, the mime.types format, the system table and extension splitting.
#include <gtest/gtest.h>

#include <string>

#include "http/mime.h"

namespace {

TEST(typeByExtension, usesBuiltinsAndTheSystemTable) {
    // The cases show that lookup ignores case (.MP4, .Html), that text types gain ";
    // charset=utf-8", and that an unknown or empty extension gives the empty string.
    const std::pair<const char*, const char*> cases[] = {
        {".mkv", "video/x-matroska"},
        {".MP4", "video/mp4"},
        {".mp3", "audio/mpeg"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".Html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".nosuchextension", ""},
        {"", ""},
        {"mkv", ""},  // the dot is part of the key
    };
    for (const auto& [extension, type] : cases) {
        SCOPED_TRACE(extension);
        EXPECT_EQ(http::typeByExtension(extension), type);
    }
}

TEST(extensionTable, readsMimeTypesText) {
    // The text follows the mime.types layout: a type, then extensions separated by whitespace,
    // with no dots. A # starts a comment anywhere on a line, and lines that hold only a type, or
    // only blanks, add nothing.
    http::extensionTable table;
    table.load(
        "# a comment line\n"
        "video/x-matroska\tmkv mk3d\n"
        "text/x-custom   cst  # trailing comment ext\n"
        "application/only-type\n"
        "  \n"
        "image/x-override png\n"
        "#text/x-commented cmt\n");
    EXPECT_EQ(table.lookup(".mk3d"), "video/x-matroska");
    EXPECT_EQ(table.lookup(".MKV"), "video/x-matroska");
    // Loaded text types get the utf-8 charset too, and the loaded keys are looked up with a
    // leading dot and without regard to case, e.g. ".MKV".
    EXPECT_EQ(table.lookup(".cst"), "text/x-custom; charset=utf-8");
    // "ext" follows a # on its line, so it is part of the comment and never registered.
    EXPECT_EQ(table.lookup(".ext"), "");
    EXPECT_EQ(table.lookup(".cmt"), "");
    EXPECT_EQ(table.lookup(".png"), "image/x-override");  // the system table wins over built-ins
    EXPECT_EQ(table.lookup(".jpg"), "image/jpeg");         // built-ins stay where not overridden
}

TEST(extensionTable, keepsADeclaredCharset) {
    http::extensionTable table;
    // A charset is appended only when the type declares none. The text check ignores case, and the
    // stored type keeps its own case, as "TEXT/X-Upper" shows.
    table.set(".dcl", "text/x-declared; charset=latin1");
    table.set(".up", "TEXT/X-Upper");
    EXPECT_EQ(table.lookup(".dcl"), "text/x-declared; charset=latin1");
    EXPECT_EQ(table.lookup(".up"), "TEXT/X-Upper; charset=utf-8");
}

TEST(extensionOf, takesTheLastDotOfTheLastSegment) {
    const std::pair<const char*, const char*> cases[] = {
        {"movie.mkv", ".mkv"},
        {"/srv/media/Show.S01E01.mp4", ".mp4"},
        {"C:\\Media\\song.MP3", ".MP3"},
        {"/srv/media.d/README", ""},
        {"C:\\Media.old\\noext", ""},
        {"archive.tar.gz", ".gz"},
        {"trailing.", "."},
        {"", ""},
    };
    for (const auto& [name, extension] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(http::extensionOf(name), extension);
    }
}

}  // namespace
