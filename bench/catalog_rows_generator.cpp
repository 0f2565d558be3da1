// Writes a catalogue database with synthetic rows for the listing benchmark: movies, TV episodes
// and music tracks below three enabled sources, with the metadata tables the listing joins, plus
// some library-folder rows that the sources hide. No file exists behind any row.
// Usage: catalog-rows-generator DATABASE_FILE [ROWS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sqlite3.h>

#include "db/database.h"
#include "server/schema.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "catalog-rows-generator: %s\n", message.c_str());
    return 1;
}

/// Runs one prepared statement with `binds`, reporting the first failure.
template <class... Args>
bool run(db::statement& st, const Args&... binds) {
    // The same prepared statement serves every row, so it is reset before rebinding; a failed bind
    // returns at once, so the statement is never stepped with only some values bound.
    st.reset();
    if (!st.bind(binds...)) return false;
    return st.step().has_value();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: catalog-rows-generator DATABASE_FILE [ROWS]");
    // Defaults to 100000 rows; a non-numeric ROWS gives 0 from atol, so no media rows are written,
    // but the sources are still inserted and committed.
    const long rows = argc > 2 ? std::atol(argv[2]) : 100000;
    auto database = db::database::open(argv[1]);
    if (auto applied = server::applySchema(*database); !applied) return fail(applied.error());
    auto leased = database->acquire();
    if (!leased) return fail(leased.error());
    db::connection& conn = **leased;
    // Every insert, sources included, runs in one transaction, so a failed row leaves none of this
    // run's rows committed; only the schema applied above can remain.
    if (auto begun = conn.exec("BEGIN"); !begun) return fail(begun.error());
    // The three mount paths are the prefixes of the movie, TV and music paths built below; the
    // "/srv/library/Other" rows match none of them.
    auto sources = conn.exec(
        "INSERT INTO media_sources(name,source_type,host,share_name,folder,username,password_encrypted,mount_path,"
        "enabled,created_at) VALUES('movies','smb','nas','media','Movies','','','\\\\nas\\media\\Movies',1,''),"
        "('tv','smb','nas','media','TV Shows','','','\\\\nas\\media\\TV',1,''),"
        "('music','smb','nas','media','Music','','','\\\\nas\\media\\Music',1,'')");
    if (!sources) return fail(sources.error());

    // The twelve placeholders take, in order, id, path, name, kind, size, container, video and
    // audio codec, duration, artist, album and track title; the three timestamps are the same
    // literals on every row.
    auto media = conn.prepare(
        "INSERT INTO media(id,path,name,kind,size,container,video_codec,audio_codec,updated_at,duration_ms,artist,"
        "album,track_title,file_modified_at,discovered_at) VALUES(?,?,?,?,?,?,?,?,'2026-01-01T00:00:00.123456789Z',"
        "?,?,?,?,1767225600000,1767225600000)");
    auto movie = conn.prepare(
        "INSERT INTO movie_metadata(media_id,tmdb_id,title,year,overview,poster_file,updated_at) "
        "VALUES(?,?,?,'1999','A film about a film, told in two short sentences. Nothing more.',?,'')");
    // Many rows write the same series key, so OR REPLACE lets a conflicting key replace the
    // earlier row instead of failing the whole run.
    auto series = conn.prepare("INSERT OR REPLACE INTO tv_series_metadata(series_key,title,updated_at) VALUES(?,?,'')");
    auto episode = conn.prepare(
        "INSERT OR REPLACE INTO tv_episode_metadata(series_key,season_number,episode_number,title,overview,image_url,"
        "updated_at) VALUES(?,?,?,?,'An episode in which things happen.','/banners/episodes/1.jpg','')");
    auto artist = conn.prepare(
        "INSERT OR REPLACE INTO music_artist_metadata(artist_key,biography,updated_at) VALUES(?,'Formed in a garage.','')");
    auto album = conn.prepare(
        "INSERT OR REPLACE INTO musicbrainz_album_metadata(album_key,mbid,release_date,updated_at) "
        "VALUES(?,'m','2004-05-06','')");
    auto track = conn.prepare("INSERT INTO music_track_metadata(media_id,mbid,art_file,updated_at) VALUES(?,'t',?,'')");
    for (auto* st : {&media, &movie, &series, &episode, &artist, &album, &track}) {
        if (!*st) return fail(st->error());
    }

    // Ids start at 1 and equal i, so the metadata rows keyed by media_id join back to the media
    // row of the same iteration.
    for (long i = 1; i <= rows; ++i) {
        const std::string n = std::to_string(i);
        bool ok = true;
        // Per 20 ids: residue 0 is hidden, 1–7 are movies, 8–14 are episodes and 15–19 are tracks,
        // so 100000 rows give 5000, 35000, 35000 and 25000.
        switch (i % 20) {
            case 0:  // hidden: the library folder is not a source
                ok = run(*media, i, "/srv/library/Other/clip" + n + ".mkv", "clip" + n, "video", 1000, "matroska,webm",
                         "h264", "aac", 60000, "", "", "");
                break;
            case 1: case 2: case 3: case 4: case 5: case 6: case 7: {  // movies, half matched
                const std::string title = "Film " + n;
                ok = run(*media, i, "\\\\nas\\media\\Movies\\" + title + " (1999)\\" + title + ".1999.mkv",
                         title + ".1999", "video", 1500000000, "matroska,webm", "h264", "aac", 7200000, "", "", "");
                // Only even ids get movie metadata, which among residues 1–7 means 2, 4 and 6; the
                // TMDB id is the row id, and ids divisible by 4 also get a poster: id 4 has one,
                // id 6 none, id 3 no metadata.
                if (ok && i % 2 == 0) ok = run(*movie, i, i, "Matched " + title, i % 4 == 0 ? "p.jpg" : "");
                break;
            }
            case 8: case 9: case 10: case 11: case 12: case 13: case 14: {  // episodes of 500 series
                const std::string show = "Show " + std::to_string(i % 500);
                // For id 1008: show 1008 % 500 = 8, season 1 + 2 % 8 = 3, episode 1 + 0 = 1,
                // giving "Show 8 - S03E1 - Episode 1008.mkv"; seasons stay 1–8, so "S0" always
                // gives two digits.
                const long season = 1 + (i / 500) % 8, number = 1 + (i / 4000) % 24;
                const std::string file = show + " - S0" + std::to_string(season) + "E" + std::to_string(number) +
                                         " - Episode " + n + ".mkv";
                ok = run(*media, i, "\\\\nas\\media\\TV\\" + show + "\\Season " + std::to_string(season) + "\\" + file,
                         file.substr(0, file.size() - 4), "video", 400000000, "matroska,webm", "hevc", "eac3",
                         2700000, "", "", "");
                // The metadata key is the lower-case form of the show name, while the stored title
                // adds a year.
                std::string key = "show " + std::to_string(i % 500);
                if (ok) ok = run(*series, key, show + " (2010)");
                // Only ids divisible by 3 get episode metadata.
                if (ok && i % 3 == 0) ok = run(*episode, key, season, number, "Episode Title " + n);
                break;
            }
            default: {  // tracks: 1000 artists, albums of 12 tracks
                const std::string name = "Artist " + std::to_string(i % 1000);
                // The artist cycles every 1000 ids and the album index only changes every 12000
                // ids: id 15 is "Artist 15", "Album 0".
                const std::string albumName = "Album " + std::to_string(i / 12000);
                ok = run(*media, i, "\\\\nas\\media\\Music\\" + name + "\\" + albumName + "\\07 - Song " + n + ".flac",
                         "07 - Song " + n, "music", 30000000, "flac", "", "flac", 240000, name + "VEVO", albumName,
                         "Song " + n);
                std::string key = "artist " + std::to_string(i % 1000);
                if (ok) ok = run(*artist, key);
                // The album key is the artist key, a NUL byte and the album name, joined in one
                // std::string.
                if (ok) ok = run(*album, key + '\0' + "album " + std::to_string(i / 12000));
                // Only odd ids get track metadata, and ids with remainder 1 modulo 4 also get art.
                if (ok && i % 2 == 1) ok = run(*track, i, i % 4 == 1 ? "t.jpg" : "");
            }
        }
        // The connection's latest SQLite error text explains why the row failed.
        if (!ok) return fail("insert failed at row " + n + ": " + std::string(sqlite3_errmsg(conn.handle())));
    }
    if (auto committed = conn.exec("COMMIT"); !committed) return fail(committed.error());
    std::printf("%ld rows written to %s\n", rows, argv[1]);
    return 0;
}
