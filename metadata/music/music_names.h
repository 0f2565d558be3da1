// Music name inference: the rules that turn unreliable tags and the folder layout under a source
// into a usable artist, album and release year. Pure functions of their arguments.
//
// The layout assumed under a source's mount path is artist folder / album folder / files, with an
// optional category folder (Albums, Singles, ...) between the artist and the album.
#pragma once

#include <string>
#include <string_view>

namespace music {

/// The artist stored when nothing usable is found.
inline constexpr std::string_view kUnknownArtist = "Unknown Artist";
/// The artist of files whose top folder is a generic collection ("Hits", "Rock Classics").
inline constexpr std::string_view kVariousArtists = "Various Artists";
/// The album of files that lie directly in their artist folder.
inline constexpr std::string_view kSinglesAlbum = "Singles";

/// Whether an artist text looks like something other than an artist name: empty, a known
/// placeholder ("n/a", "unknown", a label), a channel or label suffix ("VEVO", "- Topic", ending in
/// "tv"), a bitrate, or one run-together word holding a digit or more than one lower-to-upper step
/// ("blink-182", "DaftPunkTimes").
bool suspiciousMusicArtist(std::string_view artist);

/// The artist to store for a probed file: the artist tag when it is clean, else the tag with its
/// channel suffix and bitrate removed, else the artist named in the title tag, else the artist
/// named in the file name, else "Unknown Artist".
std::string cleanMusicArtist(std::string_view artist, std::string_view title, std::string_view path);

/// The artist named in a track text such as `03 - Queen - Bohemian Rhapsody` or
/// `"Song" - Artist`; empty when the text names none.
std::string artistFromTrackText(std::string_view text);

/// Whether a folder name is a generic collection ("Hits", "1990s", "Various") rather than an artist.
bool genericMusicCollectionName(std::string_view name);

/// The artist of a file from its folder below the mount: the top folder ("Various Artists" when it
/// is a generic collection); for a file directly in the mount, the current artist unless it is
/// suspicious or generic, in which case "Unknown Artist".
std::string inferredMusicArtist(std::string_view path, std::string_view mount, std::string_view currentArtist);

/// The album of a file from its folder below the mount: the folder below the artist, or the one
/// below a category folder such as "Albums"; "Singles" for a file directly in its artist folder.
std::string inferredMusicAlbum(std::string_view path, std::string_view mount);

/// A four-digit release year (1900-2099) from a provider release date, else from the album name;
/// empty when neither holds one. A decade such as 1990s does not count.
std::string musicReleaseYear(std::string_view date, std::string_view album);

/// The artist key under which artist metadata is stored: the artist lower-cased.
std::string musicArtistKey(std::string_view artist);

/// The album key under which album metadata is stored: artist, one NUL byte and album, lower-cased.
std::string musicAlbumKey(std::string_view artist, std::string_view album);

}  // namespace music
