// Title and file-name helpers shared by the catalogue listing and every metadata matcher: title
// comparison keys, season and episode numbers and episode titles from file names, and the
// file-name form of a free text used for cached images. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/tv_identity.h"

namespace catalog {

/// The comparison key of a title: lower-cased (Unicode), then everything but the ASCII letters a-z
/// and digits removed. Two titles match when their keys are equal ("Beyoncé" gives "beyonc").
std::string normalizedTitle(std::string_view title);

/// A series name without a bracketed year at its end ("Show (2019)" and "Show [2019]" give "Show";
/// "Show 2019" is unchanged), trimmed of white space.
std::string cleanTVSeriesName(std::string_view name);

/// The comparison key of a series name: without a bracketed year, with the number words zero to
/// ten written as digits ("Ten" and "10" compare equal), then normalizedTitle.
std::string normalizeTVMatchTitle(std::string_view name);

/// Season and episode numbers read from a file name.
struct tvNumbers {
    int season = 0;
    int episode = 0;
    bool operator==(const tvNumbers&) const = default;
};

/// The season and episode numbers of a file name (its extension is ignored); (0, 0) when the name
/// carries no season and episode marker.
tvNumbers parseTVNumbers(std::string_view fileName);

/// The episode title a file's name gives: the text after the episode marker, else the text before
/// it unless that is only the series name, else the whole name when it has no marker. Generated
/// DOS short names (EPISOD~1) give empty text.
std::string filenameEpisodeTitle(std::string_view path, std::string_view series);

/// filenameEpisodeTitle for a caller that has already matched the file's name: `match` must be
/// matchEpisodeName(withoutExtension(fileBaseName(path))).
std::string filenameEpisodeTitle(std::string_view path, std::string_view series,
                                 const std::optional<episodeNameMatch>& match);

/// The season and episode numbers a match of episodeNamePattern gives; (0, 0) without a match.
tvNumbers tvNumbersOf(const std::optional<episodeNameMatch>& match);

/// The file-name form of a free text: every "/", "\" and ".." becomes "_" in one left-to-right pass
/// ("AC/DC" gives "AC_DC", "a...b" gives "a_.b"). Cached images are safeName(text) + ".jpg".
std::string safeName(std::string_view value);

}  // namespace catalog
