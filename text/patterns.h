// The fixed text patterns of the server, compiled once with RE2 when the process loads.
//
// Every pattern is built before main() runs; a pattern that does not compile ends the process at
// once with a message naming it. Afterwards the objects are read-only, and RE2 objects may be
// matched from any number of threads at once. Matching is leftmost-first (the first alternative a
// backtracking matcher would take), `\d`, `\s` and `\b` are ASCII-only, and input is UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <re2/re2.h>

namespace text {

/// Compiles a pattern whose text is fixed in the program. A pattern that does not compile is a
/// programming error: the process prints "fatal: text pattern <name> does not compile: <reason>"
/// to standard error and exits with status 1. For patterns compiled where they are used.
std::unique_ptr<const RE2> compileFixedPattern(std::string_view name, std::string_view pattern);

// TV episode file names.

/// A season and episode marker in a file name without extension, anchored at both ends; groups:
/// 1 text before the marker, 2 season digits, 3 episode digits, 4 text after white space
/// ("Show - S01E02 - Title", "Show 1x05 Title", "Show [S03E04E05] Title").
const RE2& episodeNamePattern();

// Movie file names.

/// A year 1900-2099 at the end of a name, optionally bracketed, with the separators before it;
/// group 1 is the year.
const RE2& movieYear();
/// Runs of dots and underscores used as word separators.
const RE2& movieSeparators();

// Title comparison.

/// A run of characters other than lower-case ASCII letters and digits.
const RE2& nonTitle();
/// A bracketed year 1900-2099 at the end of a text, with the blanks around it.
const RE2& tvSeriesYear();
/// A whole word that is a number from zero to ten, spelled out or in digits.
const RE2& tvNumberToken();
/// The digit text of a spelled-out number word from "zero" to "ten" (ASCII case ignored), or
/// nullopt for any other word (digit tokens included).
std::optional<std::string_view> tvNumberValue(std::string_view word);
/// A generated DOS short file name such as EPISOD~1.
const RE2& dosShortFilename();

// Music tags and folders.

/// An uploader's channel or label suffix at the end of an artist text ("VEVO", "- Topic",
/// "Records", "Official Music"); it has no word boundary, so any text ending in "tv" matches.
const RE2& musicChannelSuffix();
/// A bitrate ("320kbps") or a text between "~~" marks.
const RE2& musicBitrate();
/// A leading track number with its separators ("03 - ").
const RE2& leadingTrack();
/// A whole word naming a generic collection rather than an artist ("Hits", "1990s", "Various").
const RE2& genericMusicFolder();
/// A year 1900-2099 not inside a longer number and not a decade ("1990s"); group 1 is the year.
const RE2& fourDigitReleaseYear();

// Network shares.

/// A valid SMB host: a letter or digit, then up to 252 letters, digits, '.', '_', ':' or '-'.
const RE2& smbHostPattern();
/// Two or more white-space characters: the column separator of a share listing.
const RE2& shareColumns();

// Web-video search.

/// A run of characters that are neither letters nor digits in any script.
const RE2& youtubeQueryPunctuation();

}  // namespace text
