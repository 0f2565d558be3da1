// Tests of the fixed text patterns: each one compiled, matching the names it is meant for.
#include "text/patterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using patternAccessor = const RE2& (*)();

// One check: the pattern's name for the trace, the function that returns the compiled RE2, the
// input, and whether an unanchored search should find a match.
struct matchCase {
    const char* pattern;
    patternAccessor accessor;
    const char* input;
    bool matches;
};

// PATTERN expands to two initializers, the stringized name and the accessor, so a case can never
// show one name while calling another pattern.
#define PATTERN(name) #name, text::name

// Cases use PartialMatch, so a pattern hits anywhere in the input unless it carries its own
// anchors. For example, tvSeriesYear accepts spaces after "[2019]" but rejects "(2019) Extra", and
// smbHostPattern rejects "nas/share" even though "nas" alone would match.
TEST(Patterns, MatchTheTextsTheyAreMeantFor) {
    const matchCase cases[] = {
        {PATTERN(episodeNamePattern), "Harbour Lights - S01E02 - The Storm", true},
        {PATTERN(episodeNamePattern), "Behind the Scenes", false},
        {PATTERN(episodeNamePattern), "Episode 5", false},
        {PATTERN(movieYear), "Heat (1995)", true},
        {PATTERN(movieYear), "Heat.1995", true},
        {PATTERN(movieYear), "Heat 1895", false},
        {PATTERN(movieSeparators), "The.Matrix_Reloaded", true},
        {PATTERN(movieSeparators), "The Matrix", false},
        {PATTERN(nonTitle), "harbourlights2", false},
        {PATTERN(nonTitle), "harbour lights", true},
        {PATTERN(nonTitle), "beyonc\u00e9", true},
        {PATTERN(tvSeriesYear), "Show (2019)", true},
        {PATTERN(tvSeriesYear), "Show [2019]  ", true},
        {PATTERN(tvSeriesYear), "Show 2019", false},
        {PATTERN(tvSeriesYear), "Show (2019) Extra", false},
        {PATTERN(tvNumberToken), "Two Rivers and a Bridge", true},
        {PATTERN(tvNumberToken), "Nine-Nine", true},
        {PATTERN(tvNumberToken), "Harbour's Eleven", false},
        {PATTERN(tvNumberToken), "The Tenth Doctor 100", false},
        {PATTERN(dosShortFilename), "EPISOD~1", true},
        {PATTERN(dosShortFilename), "episod~1", true},
        {PATTERN(dosShortFilename), "EPISODE~1", false},
        {PATTERN(musicChannelSuffix), "SomeArtistVEVO", true},
        {PATTERN(musicChannelSuffix), "Label Records", true},
        {PATTERN(musicChannelSuffix), "Queen - Topic", true},
        {PATTERN(musicChannelSuffix), "Queen \u2014 Official Music", true},
        {PATTERN(musicChannelSuffix), "Pearl Jam TV", true},
        {PATTERN(musicChannelSuffix), "TheWeeknd", false},
        {PATTERN(musicBitrate), "Artist 320kbps", true},
        {PATTERN(musicBitrate), "Artist ~~ripped~~", true},
        {PATTERN(musicBitrate), "blink-182", false},
        {PATTERN(leadingTrack), "03 - Queen - Bohemian Rhapsody", true},
        {PATTERN(leadingTrack), "1. Song", true},
        {PATTERN(leadingTrack), "2005 - Live", false},
        {PATTERN(genericMusicFolder), "Music", true},
        {PATTERN(genericMusicFolder), "Rock Classics", true},
        {PATTERN(genericMusicFolder), "1990s Hits", true},
        {PATTERN(genericMusicFolder), "R&B Throwback", true},
        {PATTERN(genericMusicFolder), "Adele", false},
        {PATTERN(genericMusicFolder), "Rocky Popular", false},
        {PATTERN(fourDigitReleaseYear), "1999-03-29", true},
        {PATTERN(fourDigitReleaseYear), "1990s Hits", false},
        {PATTERN(fourDigitReleaseYear), "12005", false},
        {PATTERN(smbHostPattern), "nas1", true},
        {PATTERN(smbHostPattern), "nas_2", true},
        {PATTERN(smbHostPattern), "192.168.1.10:445", true},
        {PATTERN(smbHostPattern), "-nas", false},
        {PATTERN(smbHostPattern), "nas/share", false},
        {PATTERN(smbHostPattern), "", false},
        {PATTERN(shareColumns), "Media       Disk", true},
        {PATTERN(shareColumns), "Home Videos Disk", false},
        {PATTERN(youtubeQueryPunctuation), "Torture Chamber: Part 1", true},
        {PATTERN(youtubeQueryPunctuation), "\u65e5\u672c\u8a9e\uff01", true},  // a full-width '!'
        {PATTERN(youtubeQueryPunctuation), "Caf\u00e9\u6771\u4eac42", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.input + "\"");
        const RE2& re = c.accessor();
        // ASSERT stops here when the pattern failed to compile, so that failure is reported with
        // RE2's error text rather than showing up as a wrong match result.
        ASSERT_TRUE(re.ok()) << re.error();
        EXPECT_EQ(RE2::PartialMatch(c.input, re), c.matches);
    }
}

// smbHostPattern allows at most 253 characters: a full match of 253 'a's succeeds and one of 254
// fails.
TEST(Patterns, HostLengthLimit) {
    EXPECT_TRUE(RE2::FullMatch(std::string(253, 'a'), text::smbHostPattern()));
    EXPECT_FALSE(RE2::FullMatch(std::string(254, 'a'), text::smbHostPattern()));
}

TEST(Patterns, YearPatternsCaptureTheYear) {
    struct yearCase {
        const char* pattern;
        patternAccessor accessor;
        const char* input;
        const char* year;
    };
    const yearCase cases[] = {
        {PATTERN(movieYear), "The Matrix (1999)", "1999"},
        {PATTERN(movieYear), "Blade_Runner_2049", "2049"},
        {PATTERN(fourDigitReleaseYear), "1999-03-29", "1999"},
        {PATTERN(fourDigitReleaseYear), "Live 2005", "2005"},
        {PATTERN(fourDigitReleaseYear), "1980s then 2001", "2001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.input + "\"");
        std::string year;
        // The first capture group receives the year. In "1980s then 2001" the digits inside
        // "1980s" are skipped, as with "1990s Hits" above, so the capture is "2001".
        ASSERT_TRUE(RE2::PartialMatch(c.input, c.accessor(), &year));
        EXPECT_EQ(year, c.year);
    }
}

#undef PATTERN

/// The groups of episodeNamePattern; nullopt for a group that took no part in the match.
struct episodeGroups {
    // prefix and after may be absent from a match. season and episode are present in every match
    // the tests expect.
    std::optional<std::string> prefix;
    std::string season, episode;
    std::optional<std::string> after;
    // The defaulted == compares all four fields, so EXPECT_EQ on optional<episodeGroups> checks
    // every group at once.
    bool operator==(const episodeGroups&) const = default;
};

// Runs an anchored match over the whole name with four captures, and returns nullopt when the name
// does not match.
std::optional<episodeGroups> matchEpisode(const std::string& name) {
    // The captures point into name and are copied into strings before returning. A group that took
    // no part in the match has a null data pointer, which optionalGroup uses to tell an absent
    // group from one that matched empty text.
    re2::StringPiece groups[4];
    if (!RE2::FullMatch(name, text::episodeNamePattern(), &groups[0], &groups[1], &groups[2], &groups[3])) {
        return std::nullopt;
    }
    auto optionalGroup = [](re2::StringPiece g) {
        return g.data() ? std::optional<std::string>(std::string(g)) : std::nullopt;
    };
    return episodeGroups{optionalGroup(groups[0]), std::string(groups[1]), std::string(groups[2]),
                         optionalGroup(groups[3])};
}

TEST(EpisodeNamePattern, GroupsFollowLeftmostFirstMatching) {
    struct episodeCase {
        const char* name;
        std::optional<episodeGroups> expected;
    };
    const episodeCase cases[] = {
        {"Harbour.Lights.S01E02.The.Storm", episodeGroups{"Harbour.Lights", "01", "02", std::nullopt}},
        {"Harbour Lights - S01E02 - The Storm", episodeGroups{"Harbour Lights", "01", "02", "- The Storm"}},
        {"Harbour Lights - 1x05 - Night Watch", episodeGroups{"Harbour Lights", "1", "05", "- Night Watch"}},
        {"1x05 Night Watch", episodeGroups{std::nullopt, "1", "05", "Night Watch"}},
        {"Harbour_Lights_s2e10_Finale", episodeGroups{"Harbour_Lights", "2", "10", std::nullopt}},
        {"Harbour Lights [S03E04E05] Double Bill", episodeGroups{"Harbour Lights", "03", "04", "Double Bill"}},
        // The shortest prefix that works: "Harbour.Lights" followed by "20" fails, so the year
        // stays in the prefix.
        {"Harbour.Lights.2019.S01E01", episodeGroups{"Harbour.Lights.2019", "01", "01", std::nullopt}},
        {"show.s00e01", episodeGroups{"show", "00", "01", std::nullopt}},
        {"Episode 5", std::nullopt},
        {"Behind the Scenes", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchEpisode(c.name), c.expected);
    }
}

// Number words from zero to ten map to their digits, whatever their case. "eleven", a digit, or
// empty input gives nullopt.
TEST(TvNumberValue, MapsNumberWordsOnly) {
    struct wordCase {
        const char* word;
        std::optional<std::string_view> digits;
    };
    const wordCase cases[] = {
        {"zero", "0"}, {"one", "1"}, {"Two", "2"}, {"NINE", "9"}, {"ten", "10"},
        {"eleven", std::nullopt}, {"1", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(text::tvNumberValue(c.word), c.digits);
    }
}

TEST(CompileFixedPatternDeathTest, BrokenPatternEndsTheProcessNamingIt) {
    // EXPECT_EXIT runs the call in a child process and expects exit status 1. Its third argument
    // is a regex matched against standard error, so the literal ')' in RE2's message is escaped.
    EXPECT_EXIT(text::compileFixedPattern("brokenPattern", "(unclosed"), ::testing::ExitedWithCode(1),
                "fatal: text pattern brokenPattern does not compile: missing \\)");
}

}  // namespace
