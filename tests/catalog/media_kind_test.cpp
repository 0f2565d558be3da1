// Classification of files by extension.
#include <gtest/gtest.h>

#include "catalog/media_kind.h"

namespace {

// Only the text after the last dot in the final path element counts, compared without case. So
// "show.part1.ts" is video, while "Season.mkv/episode", its backslash form and a name ending in a
// space have no known extension.
TEST(mediaKind, classifiesByLastExtensionIgnoringCase) {
    struct {
        const char* path;
        const char* kind;
    } cases[] = {
        {"/lib/Film.MKV", "video"},
        {"/lib/film.mkv", "video"},
        {"/lib/Song.FLAC", "music"},
        {"/lib/clip.m4v", "video"},
        {"/lib/track.m4a", "music"},
        {"/lib/show.part1.ts", "video"},
        {"a.mp4", "video"}, {"a.avi", "video"}, {"a.mov", "video"}, {"a.webm", "video"},
        {"a.mp3", "music"}, {"a.aac", "music"}, {"a.wav", "music"}, {"a.ogg", "music"}, {"a.opus", "music"},
        {"/lib/voice.wma", ""},
        {"/lib/cover.jpg", ""},
        {"/lib/README", ""},
        {"/lib/trailing.", ""},
        {"/lib/.mkv", "video"},              // a hidden file is all extension
        {"/lib/Season.mkv/episode", ""},     // the dot belongs to a folder
        {"C:\\lib\\Season.mkv\\episode", ""},
        {"/lib/film.mkv ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The trace above names the failing row's path, and EXPECT keeps checking the rest of the
        // table.
        EXPECT_EQ(catalog::mediaKind(c.path), c.kind);
    }
}

TEST(mediaKind, nameWithoutExtension) {
    EXPECT_EQ(catalog::nameWithoutExtension("Film.2020.1080p.mkv"), "Film.2020.1080p");
    EXPECT_EQ(catalog::nameWithoutExtension("README"), "README");
    EXPECT_EQ(catalog::nameWithoutExtension("trailing."), "trailing");
    // A trailing dot yields an extension of just ".", which matches no kind, so "/lib/trailing."
    // is unclassified in the table above.
    EXPECT_EQ(catalog::extensionOf("trailing."), ".");
}

}  // namespace
