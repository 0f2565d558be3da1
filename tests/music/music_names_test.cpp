// The music name rules: which artist texts are suspicious, how artists are cleaned from tags, titles
// and file names, and what the folder layout under a source says about artist, album and year.
#include "metadata/music/music_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(musicNames, suspiciousArtists) {
    struct row {
        const char* artist;
        bool suspicious;
    };
    const row rows[] = {
        {"", true},
        {"  \t ", true},
        {"N/A", true},
        {"  Warner Records Vault ", true},
        {"SomeArtistVEVO", true},       // channel suffix, no boundary needed
        {"Label Records", true},
        {"Pearl Jam TV", true},         // ends in "tv"
        {"Queen \u2014 Official Audio", true},
        {"Artist 320kbps", true},       // bitrate
        {"Artist ~~ripped by x~~", true},
        {"blink-182", true},            // one word with a digit
        {"DaftPunkTimes", true},        // two lower-to-upper steps
        {"TheWeeknd", false},           // one step only
        {"Blink 182", false},           // white space makes digits harmless
        {"Sigur R\u00f3s", false},
        {"\u00c9dithPiafLive", true},   // steps counted on Unicode letters: h->P, f->L
        {"\u00e9\u00c9\u00e9\u00c9", true},
        {"Beyonc\u00e9", false},
        {"\u0661\u0662\u0663", true},   // Arabic-Indic digits are decimal digits
        {"Blink\u00a0182", false},  // a no-break space is white space
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.artist);
        EXPECT_EQ(music::suspiciousMusicArtist(r.artist), r.suspicious);
    }
}

TEST(musicNames, cleanArtistFallsBackFromTagToTitleToFileName) {
    struct row {
        const char* artist;
        const char* title;
        const char* path;
        const char* expected;
    };
    const row rows[] = {
        {"  Adele ", "", "/m/x.mp3", "Adele"},
        {"Queen - Topic", "", "/m/x.mp3", "Queen"},
        {"AdeleVEVO", "", "/m/x.mp3", "Adele"},
        {"Adele | Official", "", "/m/x.mp3", "Adele"},
        {"Adele 320kbps", "", "/m/x.mp3", "Adele"},
        {"", "Queen - Bohemian Rhapsody", "/m/x.mp3", "Queen"},
        {"", "\"Bohemian Rhapsody\" \u2013 Queen", "/m/x.mp3", "Queen"},
        {"", "", "/m/03 - Queen - Bohemian Rhapsody.mp3", "Queen"},
        {"", "", "C:\\m\\03 - Queen - Bohemian Rhapsody.mp3", "Queen"},
        {"", "", "/m/dir.v2/Queen - Song", "Queen"},
        {"", "", "/m/Bohemian Rhapsody.mp3", "Unknown Artist"},
        {"VEVO", "blink-182 - Song", "/m/x.mp3", "Unknown Artist"},  // every candidate suspicious
        {"unknown", "DaftPunkTimes - Song", "/m/Daft Punk - Song.mp3", "Daft Punk"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.artist) + " | " + r.title + " | " + r.path);
        EXPECT_EQ(music::cleanMusicArtist(r.artist, r.title, r.path), r.expected);
    }
}

TEST(musicNames, artistFromTrackText) {
    struct row {
        const char* text;
        const char* expected;
    };
    const row rows[] = {
        {"Queen - Bohemian Rhapsody", "Queen"},
        {"  07. Queen \u2014 Bohemian Rhapsody - Live", "Queen"},
        {"\"Bohemian Rhapsody\" - Queen", "Queen"},
        {"\"Bohemian Rhapsody\" | Queen ", "Queen"},
        {"Queen - \"Bohemian Rhapsody\"", "Queen"},  // closing quote last: dash split
        {"\"Bohemian Rhapsody\"", ""},
        {"Queen-Bohemian Rhapsody", ""},             // a dash without white space does not split
        {"Bohemian Rhapsody", ""},
        {"", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(music::artistFromTrackText(r.text), r.expected);
    }
}

TEST(musicNames, genericCollectionNames) {
    EXPECT_TRUE(music::genericMusicCollectionName(" Rock Classics "));
    EXPECT_TRUE(music::genericMusicCollectionName("Best of the 80s"));
    EXPECT_TRUE(music::genericMusicCollectionName("Greatest   Songs Ever"));
    EXPECT_FALSE(music::genericMusicCollectionName("Rockwell"));
    EXPECT_FALSE(music::genericMusicCollectionName("Adele"));
}

TEST(musicNames, artistAndAlbumFromFolderLayout) {
    struct row {
        const char* below;  // path below the mount
        const char* current;
        const char* artist;
        const char* album;
    };
    const row rows[] = {
        {"/Adele/25/Hello.mp3", "", "Adele", "25"},
        {"/Adele/Albums/25/Hello.mp3", "", "Adele", "25"},
        {"\\Adele\\EPs\\Skyfall\\Skyfall.mp3", "", "Adele", "Skyfall"},
        {"/Adele/Hello.mp3", "", "Adele", "Singles"},
        {"/Adele/Albums/Hello.mp3", "", "Adele", "Albums"},  // three pieces only
        {"/ Adele /  25 /Hello.mp3", "", "Adele", "25"},
        {"/Music/Rock Classics/Song.mp3", "", "Various Artists", "Rock Classics"},
        {"/Hello.mp3", "Adele", "Adele", "Singles"},
        {"/Hello.mp3", "AdeleVEVO", "Unknown Artist", "Singles"},
        {"/Hello.mp3", "Greatest Hits", "Unknown Artist", "Singles"},
        {"/   /Hello.mp3", "Adele", "Adele", "Singles"},  // blank top folder
    };
    const std::string mount = "\\\\nas\\music";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.below);
        const std::string path = mount + r.below;
        EXPECT_EQ(music::inferredMusicArtist(path, mount, r.current), r.artist);
        EXPECT_EQ(music::inferredMusicAlbum(path, mount), r.album);
    }
}

TEST(musicNames, pathOutsideTheMountIsSplitWhole) {
    // The prefix test is byte for byte: a mount in another letter case does not match.
    EXPECT_EQ(music::inferredMusicArtist("T:\\Music\\Adele\\25\\Hello.mp3", "t:\\music", ""), "T:");
    EXPECT_EQ(music::inferredMusicAlbum("T:\\Music\\Adele\\25\\Hello.mp3", "t:\\music"), "Music");
}

TEST(musicNames, releaseYear) {
    struct row {
        const char* date;
        const char* album;
        const char* year;
    };
    const row rows[] = {
        {"1999-03-29", "Live 2005", "1999"},
        {"", "Live 2005", "2005"},
        {"", "1990s Hits", ""},
        {"", "1990S Hits 2001", "2001"},
        {"12005", "", ""},
        {"1899", "2100", ""},
        {"March 2010", "", "2010"},
        {"", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.date) + " | " + r.album);
        EXPECT_EQ(music::musicReleaseYear(r.date, r.album), r.year);
    }
}

TEST(musicNames, keysAreLowerCasedWithNULBetweenArtistAndAlbum) {
    EXPECT_EQ(music::musicArtistKey("\u00c9dith Piaf"), "\u00e9dith piaf");
    EXPECT_EQ(music::musicAlbumKey("Adele", "25 LIVE"), std::string("adele\0" "25 live", 13));
}

}  // namespace
