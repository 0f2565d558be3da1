// TV identities derived from paths, and the season and episode numbers and episode titles that the
// same file names give.
#include "catalog/tv_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/path_text.h"
#include "catalog/titles.h"

namespace {

// The series is the first folder below the mount, else the text before the episode marker with
// dots and underscores read as spaces, else "Unsorted TV". The season is "Season NN" from the
// marker, else the folder name such as "Specials", else "Episodes". A year written without
// parentheses stays part of the series.
TEST(tvIdentity, tableOfFilesBelowTheMount) {
    struct row {
        const char* below;
        const char* series;
        const char* season;
        const char* title;
        int seasonNumber;
        int episodeNumber;
    };
    const row rows[] = {
        {"Harbour Lights\\Season 1\\Harbour.Lights.S01E02.The.Storm.mkv", "Harbour Lights", "Season 01", "", 1, 2},
        {"Harbour.Lights.S01E02.The.Storm.mkv", "Harbour Lights", "Season 01", "", 1, 2},
        {"Harbour Lights - S01E02 - The Storm.mkv", "Harbour Lights", "Season 01", "The Storm", 1, 2},
        {"Harbour Lights\\Harbour Lights - 1x05 - Night Watch.mkv", "Harbour Lights", "Season 01", "Night Watch", 1, 5},
        {"1x05 Night Watch.mkv", "", "Season 01", "Night Watch", 1, 5},
        {"Harbour_Lights_s2e10_Finale.mp4", "Harbour Lights", "Season 02", "", 2, 10},
        {"Harbour Lights [S03E04E05] Double Bill.mkv", "Harbour Lights", "Season 03", "Double Bill", 3, 4},
        {"Harbour.Lights.2019.S01E01.mkv", "Harbour Lights 2019", "Season 01", "", 1, 1},
        {"Harbour Lights (2019)\\Season 02\\Episode 5.mkv", "Harbour Lights (2019)", "Season 02", "", 0, 0},
        {"Harbour Lights\\Specials\\Behind the Scenes.mkv", "Harbour Lights", "Specials", "", 0, 0},
        {"Harbour Lights\\Behind the Scenes.mkv", "Harbour Lights", "Episodes", "", 0, 0},
        {"Behind the Scenes.mkv", "Unsorted TV", "Episodes", "", 0, 0},
        // Further points: the folder series wins over the name, "00" is a season, "/" splits too.
        {"Lights/Harbour Lights S01E02 Pilot.mkv", "Lights", "Season 01", "Pilot", 1, 2},
        {"Harbour Lights S00E03 Making Of.mkv", "Harbour Lights", "Season 00", "Making Of", 0, 3},
        {"Show/Extras/Deep/Clip.mkv", "Show", "Extras", "", 0, 0},
        {"Show/Season 1/Show S01E02 Pilot.part_1.mkv", "Show", "Season 01", "Pilot part 1", 1, 2},
    };
    // Windows-style mount and separators; the "/" rows show that forward slashes split too.
    const std::string mount = "T:\\TV";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.below);
        const std::string path = mount + "\\" + r.below;
        const auto identity = catalog::parseTVIdentity(path, mount);
        EXPECT_EQ(identity.series, r.series);
        EXPECT_EQ(identity.season, r.season);
        EXPECT_EQ(identity.title, r.title);
        // The numbers come from the file name alone. A folder "Season 02" gives 0 and 0 when the
        // name has no marker, and "S03E04E05" yields only its first episode, 4.
        const auto numbers = catalog::parseTVNumbers(catalog::fileBaseName(path));
        EXPECT_EQ(numbers, (catalog::tvNumbers{r.seasonNumber, r.episodeNumber}));
    }
}

// The mount differs in case, so it isn't stripped and the whole path is split. The drive "T:"
// becomes the series folder, while the season still comes from the file name.
TEST(tvIdentity, pathNotBeginningWithTheMountIsSplitWhole) {
    const auto identity = catalog::parseTVIdentity("T:\\TV\\Show\\Show S01E02.mkv", "t:\\tv");
    EXPECT_EQ(identity.series, "T:");
    EXPECT_EQ(identity.season, "Season 01");
}

// Both a file directly in the mount and the mount path with a trailing slash fall back to the
// default series and season names.
TEST(tvIdentity, fileInTheMountItselfOrTheMountAlone) {
    const auto inMount = catalog::parseTVIdentity("/tv/Clip.mkv", "/tv");
    EXPECT_EQ(inMount.series, "Unsorted TV");
    EXPECT_EQ(inMount.season, "Episodes");
    const auto mountOnly = catalog::parseTVIdentity("/tv/", "/tv");
    EXPECT_EQ(mountOnly.series, "Unsorted TV");
    EXPECT_EQ(mountOnly.season, "Episodes");
}

// A match needs text, then a separator run, then a marker with one or two season digits directly
// followed by E, or the NxNN form. Spaces are allowed around the "x".
TEST(tvIdentity, episodeMarkerMustMatchTheWholeName) {
    struct row {
        const char* name;
        bool matches;
    };
    const row rows[] = {
        {"Show.S01E02", true},
        {"Show.S01.E02", false},   // a separator between season and episode is not allowed
        {"Show.S123E02", false},   // three season digits
        {"Show.1x05", true},
        {"Show 1 x 05", true},
        {"ShowS01E02", false},     // the text before needs a separator run
        {"notes", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(catalog::matchEpisodeName(r.name).has_value(), r.matches);
    }
}

// withoutExtension looks for a dot only after the last slash or backslash, so dots in folder names
// survive.
TEST(pathText, extensionIsRemovedOnlyWithinTheLastElement) {
    EXPECT_EQ(catalog::withoutExtension("Show.S02E05.mkv"), "Show.S02E05");
    EXPECT_EQ(catalog::withoutExtension("dir.v2/Show S02E05"), "dir.v2/Show S02E05");
    EXPECT_EQ(catalog::withoutExtension("dir.v2\\Show"), "dir.v2\\Show");
    EXPECT_EQ(catalog::withoutExtension("noext"), "noext");
    EXPECT_EQ(catalog::fileBaseName("a/b\\c.mkv"), "c.mkv");
    EXPECT_EQ(catalog::parseTVNumbers("notes.txt"), (catalog::tvNumbers{0, 0}));
    EXPECT_EQ(catalog::parseTVNumbers("Show.S02E05.mkv"), (catalog::tvNumbers{2, 5}));
}

}  // namespace
