// Title comparison keys, episode titles from file names and cache file names.
#include "catalog/titles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lower-casing comes before dropping non-ASCII characters. So accented letters vanish, and text
// with no ASCII letters or digits, whether Cyrillic or Japanese, gives the same empty key. The
// Kelvin sign shows that the lower-casing is Unicode-aware and can produce an ASCII letter.
TEST(titles, normalizedTitleKeepsOnlyASCIILettersAndDigits) {
    EXPECT_EQ(catalog::normalizedTitle("Beyonc\u00e9"), "beyonc");
    EXPECT_EQ(catalog::normalizedTitle("  The Matrix: Reloaded (2003) "), "thematrixreloaded2003");
    EXPECT_EQ(catalog::normalizedTitle("\u00c9COLE"), "cole");  // lower-cased before letters are dropped
    EXPECT_EQ(catalog::normalizedTitle("\u041c\u0438\u0440"), "");
    EXPECT_EQ(catalog::normalizedTitle("\u65e5\u672c"), catalog::normalizedTitle("\u041c\u0438\u0440"));
    EXPECT_EQ(catalog::normalizedTitle("\u212a9"), "k9");  // the Kelvin sign lower-cases to "k"
}

// cleanTVSeriesName drops one trailing year in parentheses or brackets, plus trailing spaces, but
// not 1899 or a bare year. normalizeTVMatchTitle maps whole number words to digits, so "Two"
// becomes "2", and "Nine-Nine" and "9-9" share the key "99". "tenth" and "Someone" stay words.
TEST(titles, tvMatchTitles) {
    struct row {
        const char* name;
        const char* cleaned;
        const char* key;
    };
    const row rows[] = {
        {"Show (2019)", "Show", "show"},
        {"Show [2019]  ", "Show", "show"},
        {"Show 2019", "Show 2019", "show2019"},
        {"Show (1899)", "Show (1899)", "show1899"},
        {"Show (2019) (2020)", "Show (2019)", "show2019"},
        {"Two Rivers and a Bridge (2003)", "Two Rivers and a Bridge", "2riversandabridge"},
        {"Harbour's Eleven", "Harbour's Eleven", "harbourseleven"},
        {"Nine-Nine", "Nine-Nine", "99"},
        {"9-9", "9-9", "99"},
        {"Ten", "Ten", "10"},
        {"TEN 10 tenth", "TEN 10 tenth", "1010tenth"},
        {"Someone", "Someone", "someone"},  // "one" inside a word is not a number word
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(catalog::cleanTVSeriesName(r.name), r.cleaned);
        EXPECT_EQ(catalog::normalizeTVMatchTitle(r.name), r.key);
    }
}

// The title is the text after an episode marker, or the text before it when that differs from the
// series. It is "" for a short 8.3 name, for a marker not followed by white space, and when the
// series is empty. Underscores around the title are trimmed.
TEST(titles, episodeTitleFromFileName) {
    struct row {
        const char* path;
        const char* series;
        const char* title;
    };
    const row rows[] = {
        {"/tv/Show/EPISOD~1.mkv", "Show", ""},
        {"/tv/Show/Show - S01E02.mkv", "Show", ""},                 // only the series before the marker
        {"/tv/Show/The Show - S01E02.mkv", "Show", "The Show"},     // something else before it
        {"/tv/Show/show.S01E02.mkv", "Show", ""},
        {"/tv/Show/Show - S01E02 - The Storm.mkv", "Show", "The Storm"},
        {"/tv/Show/Show S01E02 _Pilot_ .mkv", "Show", "Pilot"},
        {"/tv/Show/Show.S01E02.The.Storm.mkv", "Show", ""},        // no white space after the marker
        {"/tv/Show/ - Behind the Scenes_.mkv", "Show", "Behind the Scenes"},
        {"T:\\TV\\Show\\S01E02 Pilot.mkv", "Show", "Pilot"},
        {"/tv/Show/S01E02.mkv", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(catalog::filenameEpisodeTitle(r.path, r.series), r.title);
    }
}

// Slashes and backslashes become "_", and each ".." pair becomes "_", taken left to right: "a...b"
// gives "a_.b" and "a....b" gives "a__b". Colons, non-ASCII letters and a trailing " ." are kept.
TEST(titles, safeName) {
    struct row {
        const char* text;
        const char* name;
    };
    const row rows[] = {
        {"AC/DC", "AC_DC"}, {"a..b", "a_b"}, {"a...b", "a_.b"}, {"a....b", "a__b"},
        {"C:\\x", "C:_x"},  {"Caf\u00e9 .", "Caf\u00e9 ."},      {"", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(catalog::safeName(r.text), r.name);
    }
}

}  // namespace
