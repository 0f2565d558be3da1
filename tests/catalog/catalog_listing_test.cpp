// The catalogue listing over a real database file: which rows are listed, their library labels,
// TV identity with episode data, music fields, links, ordering, failures and the JSON bytes.
#include "catalog/catalog_listing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/capture_transport.h"
#include "server/schema.h"
#include "server/server.h"
#include "testing/temp_dir.h"
#include "text/json.h"

namespace {

using text::json;

// Each test gets a new database file in its own temporary folder, with the full schema applied.
// The library folder is set to "/srv/sorvane/library", which tests use to check labels for files
// outside any source.
class catalogListing : public ::testing::Test {
  protected:
    void SetUp() override {
        s_.db = db::database::open((dir_.path() / "sorvane-network.db").string());
        s_.library = "/srv/sorvane/library";
        ASSERT_TRUE(server::applySchema(*s_.db).has_value());
    }

    // `kind` defaults to "video". Fields left empty are stored as empty text, not NULL.
    struct media {
        std::string path;
        std::string name;
        std::string kind = "video";
        std::string artist;
        std::string album;
        std::string trackTitle;
    };

    // Every row gets the same size, container, codecs, 5000 ms duration and timestamps, so tests
    // vary only path, name, kind and the music tags. A failed insert fails the test and returns id
    // 0.
    int64_t addMedia(const media& m) {
        auto id = s_.db->insert(
            "INSERT INTO media(path,name,kind,size,container,video_codec,audio_codec,updated_at,duration_ms,"
            "artist,album,track_title,file_modified_at,discovered_at) VALUES(?,?,?,10,'matroska','h264','',"
            "'2026-01-01T00:00:00Z',5000,?,?,?,1700000000000,1700000001000)",
            m.path, m.name, m.kind, m.artist, m.album, m.trackTitle);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    // The parameters bind in column order, share_name before folder, so `share` comes before
    // `folder` even though the function takes `folder` first. `enabled` is stored as 1 or 0.
    void addSource(const std::string& folder, const std::string& share, const std::string& mount, bool enabled = true) {
        ASSERT_TRUE(s_.db->execute("INSERT INTO media_sources(name,source_type,host,share_name,folder,username,"
                                   "password_encrypted,mount_path,enabled,created_at) "
                                   "VALUES('nas','smb','nas',?,?,'','',?,?,'')",
                                   share, folder, mount, enabled ? 1 : 0));
    }

    // Runs raw SQL for the metadata tables, naming the statement when it fails.
    void exec(const std::string& sql) { ASSERT_TRUE(s_.db->exec(sql).has_value()) << sql; }

    // Calls the catalogue handler directly with a GET for /api/v1/library. It passes a copy
    // because `r` is const and the handler takes a mutable request.
    httptest::captured run() {
        const http::request r = httptest::makeRequest("GET", "/api/v1/library");
        return httptest::capture(r, [&](http::response& w) {
            http::request copy = r;
            catalog::catalog(s_, w, copy);
        });
    }

    /// The listing as a list of items; fails the test when the reply is not a 200 JSON list.
    json list() {
        // On a parse failure the helper returns an empty array, so the calling test fails on its
        // own checks instead of crashing.
        auto reply = run().reply;
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        auto parsed = text::decodeFirstValue(reply.body);
        EXPECT_TRUE(parsed && parsed->is_array()) << reply.body;
        return parsed ? *parsed : json::array();
    }

    /// The listed items by id.
    std::map<int64_t, json> byID() {
        std::map<int64_t, json> items;
        // Items are keyed by their numeric id. Indexing a missing id later gives a null json
        // value, which then fails the comparison.
        for (auto& entry : list()) items[entry["id"].get<int64_t>()] = entry;
        return items;
    }

    // `dir_` is declared before `s_`, so `s_` and its database are destroyed before the temporary
    // folder is removed.
    testing_support::tempDir dir_;
    server::server s_;
};

TEST_F(catalogListing, emptyCatalogueIsAnEmptyList) {
    auto reply = run().reply;
    EXPECT_EQ(reply.status, 200);
    // Even with no rows, the reply is a JSON array, followed by a newline.
    EXPECT_EQ(reply.body, "[]\n");
}

// With no sources configured, every row is listed. In these checks the expected label is the last
// folder of the library path, "library".
TEST_F(catalogListing, withoutSourcesEveryRowIsListedUnderTheLibraryFolder) {
    const auto movie = addMedia({.path = "/srv/sorvane/library/Movies/Heat.mkv", .name = "Heat"});
    const auto episode = addMedia({.path = "/srv/sorvane/library/TV/Show/Show.S01E02.mkv", .name = "Show.S01E02"});
    const auto song = addMedia({.path = "/srv/sorvane/library/Music/Adele/25/Hello.mp3", .name = "Hello",
                                .kind = "music", .artist = "Adele"});
    auto items = byID();
    ASSERT_EQ(items.size(), 3u);
    // The movie keeps the plain library label.
    EXPECT_EQ(items[movie]["library"], "library");
    // SxxEyy numbers relabel a video "TV", but without a source there is no TV identity.
    EXPECT_EQ(items[episode]["library"], "TV");
    EXPECT_FALSE(items[episode].contains("series"));
    EXPECT_FALSE(items[episode].contains("season_number"));
    EXPECT_EQ(items[song]["library"], "library");
    EXPECT_EQ(items[song]["artist"], "Adele");
    // An empty album tag produces no "album" key, while the artist tag passes through.
    EXPECT_FALSE(items[song].contains("album"));
}

// Sorted by display name, the items run Alpha, Beta, Delta, Gamma. The precedence is override
// title, then TMDB title, then track title for music, then file name. Row `overridden` has both an
// override and a TMDB row, and its year and poster still come from TMDB.
TEST_F(catalogListing, displayNamePrecedenceAndOrder) {
    const auto overridden = addMedia({.path = "/l/a.mkv", .name = "zz file", .trackTitle = "track"});
    const auto tmdb = addMedia({.path = "/l/b.mkv", .name = "yy file", .trackTitle = "track"});
    const auto track = addMedia({.path = "/l/c.mp3", .name = "xx file", .kind = "music", .trackTitle = "Beta"});
    const auto plain = addMedia({.path = "/l/d.mkv", .name = "Delta"});
    exec("INSERT INTO metadata_overrides(media_id,title,media_type,year,updated_at) VALUES(" +
         std::to_string(overridden) + ",'Alpha','movie','1999','')");
    exec("INSERT INTO movie_metadata(media_id,tmdb_id,title,year,overview,poster_file,updated_at) VALUES(" +
         std::to_string(overridden) + ",7,'Ignored','2001','o','p.jpg',''),(" + std::to_string(tmdb) +
         ",949,'Gamma','1995','A heist.','','')");
    auto items = list();
    ASSERT_EQ(items.size(), 4u);
    // Rows a and b both have a track title, but as videos they use the file name or metadata title
    // instead. Only the music row shows "Beta".
    EXPECT_EQ(items[0]["name"], "Alpha");  // override over TMDB over track title over file name
    EXPECT_EQ(items[1]["name"], "Beta");
    EXPECT_EQ(items[2]["name"], "Delta");
    EXPECT_EQ(items[3]["name"], "Gamma");
    EXPECT_EQ(items[0]["kind"], "movie");
    EXPECT_EQ(items[0]["year"], "2001");  // the override year is not used
    EXPECT_EQ(items[0]["has_poster"], true);
    EXPECT_EQ(items[3]["tmdb_id"], 949);
    EXPECT_EQ(items[3]["overview"], "A heist.");
    // The backdrop URL is built from the media id.
    EXPECT_EQ(items[3]["backdrop_url"], "/api/v1/library/" + std::to_string(tmdb) + "/backdrop");
    EXPECT_EQ(items[1]["id"], track);
    EXPECT_EQ(items[2]["id"], plain);
}

// An override typed "series" sets the kind and keeps the path's SxxEyy from relabelling the item
// "TV".
TEST_F(catalogListing, overrideTypeSeriesStopsTheTVRelabelling) {
    const auto id = addMedia({.path = "/l/Show.S01E02.mkv", .name = "Show.S01E02"});
    exec("INSERT INTO metadata_overrides(media_id,title,media_type,updated_at) VALUES(" + std::to_string(id) +
         ",'','series','')");
    auto items = list();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["kind"], "series");
    EXPECT_EQ(items[0]["library"], "library");
}

// Sources decide what is listed. Files outside every enabled source are dropped, including files
// in the library folder, which leaves 5 items. A source's label is its folder, or failing that its
// share, with surrounding slashes trimmed: "/Media/Films/" becomes "Films", and "\Share\" becomes
// "Share".
TEST_F(catalogListing, enabledSourcesDecideWhatIsListedAndItsLabel) {
    addSource("Movies", "media", "\\\\nas\\media\\Movies");
    addSource("Old", "media", "/old", false);
    addSource("", "", "/hidden");  // a source with neither folder nor share hides its files
    addSource("/Media/Films/", "media", "\\\\nas\\media\\Films");
    addSource("", "\\Share\\", "\\\\nas\\share");
    addMedia({.path = "/srv/sorvane/library/Heat.mkv", .name = "library file"});
    addMedia({.path = "/old/Heat.mkv", .name = "disabled source"});
    addMedia({.path = "/hidden/Heat.mkv", .name = "hidden"});
    // The C++ escapes become the Windows path \\nas\media\Movies\Action\1995\Heat.mkv, which lies
    // deep below the Movies mount.
    const auto deep = addMedia({.path = "\\\\nas\\media\\Movies\\Action\\1995\\Heat.mkv", .name = "Heat"});
    const auto cased = addMedia({.path = "\\\\NAS\\Media\\movies\\Ronin.mkv", .name = "Ronin"});
    const auto prefix = addMedia({.path = "\\\\nas\\media\\MoviesExtra\\Clip.mkv", .name = "Clip"});
    const auto films = addMedia({.path = "\\\\nas\\media\\Films\\Alien.mkv", .name = "Alien"});
    const auto shared = addMedia({.path = "\\\\nas\\share\\x.mkv", .name = "x"});
    auto items = byID();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[deep]["library"], "Movies");
    EXPECT_EQ(items[cased]["library"], "Movies");   // the prefix test ignores letter case
    EXPECT_EQ(items[prefix]["library"], "Movies");  // and needs no separator after the mount
    EXPECT_EQ(items[films]["library"], "Films");
    EXPECT_EQ(items[shared]["library"], "Share");
}

// Both mounts match the TV file. The longer mount wins, so the label is "TV" and the series folder
// is read from the path below that mount.
TEST_F(catalogListing, longerMountPathIsTriedFirst) {
    addSource("Media", "media", "\\\\nas\\media");
    addSource("TV", "tvshare", "\\\\nas\\media\\TV");
    const auto show = addMedia({.path = "\\\\nas\\media\\TV\\Show\\Show S01E02 Pilot.mkv", .name = "x"});
    const auto other = addMedia({.path = "\\\\nas\\media\\Clip.mkv", .name = "Clip"});
    auto items = byID();
    EXPECT_EQ(items[show]["library"], "TV");
    EXPECT_EQ(items[show]["series"], "Show");  // split below the longer mount
    EXPECT_EQ(items[other]["library"], "Media");
}

// The sources are labelled "Kids TV" and "Tvshows". Series metadata is looked up by the
// lower-cased series folder, and episode metadata by key, season and episode. Manual rows and
// overrides are keyed by media id.
TEST_F(catalogListing, tvIdentityAndEpisodeData) {
    addSource("Kids TV", "media", "/mnt/kids");
    addSource("Tvshows", "media", "/mnt/shows");
    const auto fromFile = addMedia({.path = "/mnt/kids/Harbour Lights/Season 1/Harbour Lights - S01E02 - The Storm.mkv",
                                    .name = "file name"});
    const auto tvdb = addMedia({.path = "/mnt/kids/Harbour Lights/Harbour.Lights.S01E03.mkv", .name = "n"});
    const auto manual = addMedia({.path = "/mnt/shows/Web Show & Co/Clip 1.mkv", .name = "n"});
    const auto manualArt = addMedia({.path = "/mnt/shows/Web Show & Co/Clip 2.mkv", .name = "n"});
    const auto moved = addMedia({.path = "/mnt/kids/Harbour Lights/Extras/Harbour Lights - S09E09.mkv", .name = "n"});
    const auto bare = addMedia({.path = "/mnt/shows/Loose S02E01.mkv", .name = "n"});
    const auto special = addMedia({.path = "/mnt/kids/Harbour Lights/Specials/Behind the Scenes.mkv", .name = "n"});
    exec("INSERT INTO tv_series_metadata(series_key,title,updated_at) VALUES('harbour lights','Harbour Lights (2019)',''),"
         "('web show & co','   ',''),('renamed','Renamed Show','')");
    exec(std::string("INSERT INTO tv_episode_metadata(series_key,season_number,episode_number,title,overview,image_url,"
                     "updated_at) VALUES('harbour lights',1,3,'High Tide','Waves.','/banners/e3.jpg',''),"
                     "('harbour lights',1,2,'','Stormy.','https://img/e2.jpg',''),"
                     "('renamed',4,5,'Moved Episode','Elsewhere.','','')"));
    exec("INSERT INTO tv_episode_manual(media_id,title,overview,image_url,updated_at) VALUES(" +
         std::to_string(manual) + ",'Unboxing','Boxes.','https://yt/1.jpg',''),(" + std::to_string(manualArt) +
         ",'Second','','',''),(" + std::to_string(tvdb) + ",'','ignored: no title','','')");
    exec("INSERT INTO tv_episode_overrides(media_id,series_key,season_number,episode_number,updated_at) VALUES(" +
         std::to_string(moved) + ",'renamed',4,5,'')");
    auto items = byID();

    // TheTVDB data keyed by the lower-cased series; an empty title keeps the name from the file.
    EXPECT_EQ(items[fromFile]["library"], "TV");  // SxxEyy relabels, and "tv" is in the label either way
    EXPECT_EQ(items[fromFile]["name"], "file name");
    // The displayed series is the provider's title, while series_key keeps the folder name in its
    // original case. The backdrop URL encodes the title, with spaces as "+" and parentheses as %28
    // and %29.
    EXPECT_EQ(items[fromFile]["series"], "Harbour Lights (2019)");
    EXPECT_EQ(items[fromFile]["series_key"], "Harbour Lights");
    EXPECT_EQ(items[fromFile]["season"], "Season 01");
    EXPECT_EQ(items[fromFile]["season_number"], 1);
    EXPECT_EQ(items[fromFile]["episode_number"], 2);
    EXPECT_EQ(items[fromFile]["overview"], "Stormy.");
    // A full artwork URL is kept as stored.
    EXPECT_EQ(items[fromFile]["artwork_url"], "https://img/e2.jpg");
    EXPECT_EQ(items[fromFile]["metadata_provider"], "TVDB");
    EXPECT_EQ(items[fromFile]["backdrop_url"], "/api/v1/tv/series-backdrop?name=Harbour+Lights+%282019%29");
    EXPECT_EQ(items[fromFile]["series_backdrop_url"], items[fromFile]["backdrop_url"]);

    EXPECT_EQ(items[tvdb]["name"], "High Tide");
    // A stored path starting with "/" is prefixed with the TheTVDB artwork host. The non-empty
    // episode title replaces the name.
    EXPECT_EQ(items[tvdb]["artwork_url"], "https://artworks.thetvdb.com/banners/e3.jpg");
    EXPECT_EQ(items[tvdb]["metadata_matched"], true);

    // Manual data wins; a blank provider title keeps the derived series name.
    EXPECT_EQ(items[manual]["name"], "Unboxing");
    EXPECT_EQ(items[manual]["series"], "Web Show & Co");
    // No season number can be read from the path, so the season label is "Episodes".
    EXPECT_EQ(items[manual]["season"], "Episodes");
    EXPECT_EQ(items[manual]["artwork_url"], "https://yt/1.jpg");
    EXPECT_EQ(items[manual]["metadata_provider"], "Manual / YouTube");
    // Without manual artwork, the item falls back to a series-art URL, with "&" encoded as %26. An
    // empty manual overview adds no key.
    EXPECT_EQ(items[manualArt]["artwork_url"], "/api/v1/tv/series-art?name=Web+Show+%26+Co");
    EXPECT_FALSE(items[manualArt].contains("overview"));

    // A re-identified episode shows the override's numbers and its series' data.
    EXPECT_EQ(items[moved]["series"], "Renamed Show");
    // The override changes the series, the numbers and the episode data. series_key and the
    // "Season 09" label still come from the file's path.
    EXPECT_EQ(items[moved]["series_key"], "Harbour Lights");
    EXPECT_EQ(items[moved]["season"], "Season 09");
    EXPECT_EQ(items[moved]["season_number"], 4);
    EXPECT_EQ(items[moved]["episode_number"], 5);
    EXPECT_EQ(items[moved]["name"], "Moved Episode");

    // No data at all: the title from the file name, else the name stays.
    EXPECT_EQ(items[special]["library"], "Kids TV");
    EXPECT_EQ(items[special]["season"], "Specials");
    EXPECT_EQ(items[special]["name"], "Behind the Scenes");
    EXPECT_EQ(items[manual]["library"], "Tvshows");
    EXPECT_EQ(items[bare]["series"], "Loose");
    EXPECT_EQ(items[bare]["name"], "n");
    // A file at the mount root with SxxEyy takes its series from the file name, "Loose". With no
    // data, no matched flag is set.
    EXPECT_FALSE(items[bare].contains("metadata_matched"));
}

// Music items take the artist from the first folder below the mount, overriding the "AdeleVEVO"
// tag. The album is the folder holding the file. A file directly under the artist folder or the
// mount gets "Singles", and one at the mount gets "Unknown Artist".
TEST_F(catalogListing, musicFieldsFromFoldersAndMetadata) {
    addSource("Music", "media", "/mnt/music");
    const auto matched = addMedia({.path = "/mnt/music/Adele/Albums/25/Hello.mp3", .name = "Hello", .kind = "music",
                                   .artist = "AdeleVEVO"});
    const auto audiodb = addMedia({.path = "/mnt/music/Queen/Greatest 1981/Song.mp3", .name = "Song",
                                   .kind = "music"});
    const auto loose = addMedia({.path = "/mnt/music/Loose.mp3", .name = "Loose", .kind = "music",
                                 .artist = "DaftPunkTimes"});
    const auto video = addMedia({.path = "/mnt/music/Adele/Live.mkv", .name = "Live", .kind = "video"});
    exec("INSERT INTO music_artist_metadata(artist_key,biography,updated_at) VALUES('adele','Singer.',''),"
         "('queen','',''),('unknown artist','Nobody.','')");
    exec("INSERT INTO audiodb_artist_details(artist_key,genre,updated_at) VALUES('queen','Rock',''),('adele','Pop','')");
    ASSERT_TRUE(s_.db->execute("INSERT INTO musicbrainz_album_metadata(album_key,mbid,release_date,updated_at) "
                               "VALUES(?,'m','2015-11-20','')",
                               std::string("adele\0" "25", 8)));
    exec("INSERT INTO music_track_metadata(media_id,mbid,art_file,updated_at) VALUES(" + std::to_string(matched) +
         ",'t','hello.jpg','')");
    auto items = byID();

    // The artist comes from the folder. The year is the first four digits of the release date, and
    // the overview is the artist biography. The art file makes the artwork a track-art URL for
    // this id.
    EXPECT_EQ(items[matched]["artist"], "Adele");
    EXPECT_EQ(items[matched]["album"], "25");
    EXPECT_EQ(items[matched]["year"], "2015");
    EXPECT_EQ(items[matched]["overview"], "Singer.");
    EXPECT_EQ(items[matched]["metadata_matched"], true);
    EXPECT_EQ(items[matched]["album_metadata_matched"], true);
    EXPECT_EQ(items[matched]["metadata_provider"], "MusicBrainz");
    EXPECT_EQ(items[matched]["artwork_url"], "/api/v1/music/track-art?id=" + std::to_string(matched));

    // TheAudioDB details without a MusicBrainz match: provider set, matched flag not.
    EXPECT_EQ(items[audiodb]["metadata_provider"], "TheAudioDB");
    EXPECT_FALSE(items[audiodb].contains("metadata_matched"));
    EXPECT_EQ(items[audiodb]["year"], "1981");  // from the album name when no date is stored

    // The "unknown artist" key still finds its biography.
    EXPECT_EQ(items[loose]["artist"], "Unknown Artist");
    EXPECT_EQ(items[loose]["album"], "Singles");
    EXPECT_EQ(items[loose]["overview"], "Nobody.");
    // Every kind of item in a music folder gets the music fields.
    EXPECT_EQ(items[video]["album"], "Singles");
    EXPECT_EQ(items[video]["artist"], "Adele");
}

// A missing episode table only empties that lookup. The listing still succeeds, the series title
// comes from the other table, and the name falls back to the title after SxxEyy in the file name.
TEST_F(catalogListing, failingLookupLeavesItsTableEmpty) {
    addSource("TV", "media", "/mnt/tv");
    const auto id = addMedia({.path = "/mnt/tv/Show/Show S01E02 Pilot.mkv", .name = "n"});
    exec("INSERT INTO tv_series_metadata(series_key,title,updated_at) VALUES('show','Provider Show','')");
    exec("DROP TABLE tv_episode_metadata");
    auto items = byID();
    EXPECT_EQ(items[id]["series"], "Provider Show");
    EXPECT_EQ(items[id]["name"], "Pilot");
}

TEST_F(catalogListing, unreadableRowOrFailedQueryAnswers500WithNothingListed) {
    addMedia({.path = "/l/a.mkv", .name = "a"});
    addMedia({.path = "/l/b.mkv", .name = "b"});
    // SQLite keeps the text 'large' in the integer column. Reading it fails the whole listing, and
    // the 500 reply must contain no partial array.
    exec("UPDATE media SET size='large' WHERE name='b'");
    auto reply = run().reply;
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body.find('['), std::string::npos) << reply.body;

    // Unlike the episode table, a missing movie_metadata table fails the listing, and the error
    // names the table.
    exec("DROP TABLE movie_metadata");
    reply = run().reply;
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("movie_metadata"), std::string::npos) << reply.body;
}

// Sixty rows are written through writeCatalog with a final argument of 1 instead of through the
// handler. The reply must be chunked and byte-for-byte equal to the handler's, and the handler's
// output must still parse to all 60 items.
TEST_F(catalogListing, smallChunksGiveTheSameBytes) {
    for (int i = 0; i < 60; ++i) addMedia({.path = "/l/f" + std::to_string(i) + ".mkv", .name = "f" + std::to_string(i)});
    const auto whole = run().reply.body;
    const auto lookups = catalog::loadCatalogLookups(*s_.db);
    auto rows = catalog::loadCatalogRows(*s_.db);
    ASSERT_TRUE(rows.has_value());
    const http::request r = httptest::makeRequest("GET", "/api/v1/library");
    auto chunked = httptest::capture(r, [&](http::response& w) { catalog::writeCatalog(w, *rows, lookups, s_.library, 1); });
    EXPECT_EQ(chunked.reply.header("transfer-encoding"), "chunked");
    EXPECT_EQ(chunked.reply.body, whole);
    EXPECT_EQ(list().size(), 60u);
}

// appendItemJSON must match the general JSON encoder byte for byte. The name covers HTML
// characters, quotes, a backslash, a newline, U+2028, a non-ASCII letter and an invalid 0xff byte.
// 9007199254740993 is 2^53+1, which a double would round, so it checks integer output.
TEST(catalogItem, jsonBytesEqualTheServerEncoding) {
    catalog::item entry;
    entry.ID = 42;
    entry.Name = "<Tom & Jerry> \"quoted\" \\ \n\u2028 caf\u00e9 \xff";
    entry.Kind = "video";
    entry.Size = -1;
    entry.DurationMs = 9007199254740993;
    entry.Season = "Season 01";
    entry.MetadataMatched = true;
    entry.DiscoveredAt = 1;
    json reference = json::object();
    reference["id"] = entry.ID;
    reference["name"] = entry.Name;
    reference["kind"] = entry.Kind;
    // The reference shows which keys appear when unset. "container" is written even when empty,
    // and a negative size is kept. Other empty strings, zero numbers and false flags are omitted.
    reference["container"] = "";
    reference["size"] = entry.Size;
    reference["duration_ms"] = entry.DurationMs;
    reference["season"] = entry.Season;
    reference["metadata_matched"] = true;
    reference["discovered_at"] = 1;
    std::string written;
    catalog::appendItemJSON(written, entry);
    EXPECT_EQ(written, text::encodeJSON(reference));

    // With every optional field set, the keys must come out in this fixed order.
    // "metadata_matched" and "discovered_at" are left unset, so they are absent from the list.
    catalog::item full;
    full.Container = "c";
    full.VideoCodec = full.AudioCodec = full.Year = full.Overview = full.Library = "v";
    full.Series = full.SeriesKey = full.Artist = full.Album = full.ArtworkURL = full.BackdropURL = "v";
    full.Season = full.SeriesBackdropURL = full.MetadataProvider = "v";
    full.TMDBID = full.SeasonNumber = full.EpisodeNumber = full.FileModifiedAt = 1;
    full.HasPoster = full.AlbumMetadataMatched = true;
    written.clear();
    catalog::appendItemJSON(written, full);
    std::vector<std::string> keys;
    const auto parsed = text::decodeFirstValue(written);
    ASSERT_TRUE(parsed.has_value());
    for (const auto& [key, value] : parsed->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "name", "kind", "container", "video_codec", "audio_codec", "size", "tmdb_id", "year",
                        "overview", "has_poster", "library", "series", "series_key", "season", "season_number",
                        "episode_number", "artist", "album", "artwork_url", "backdrop_url", "series_backdrop_url",
                        "album_metadata_matched", "metadata_provider", "file_modified_at"}));
}

}  // namespace
