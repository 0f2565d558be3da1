// TV identity from a file's place and name: series, season label and episode title. Two files
// belong to the same series exactly when this derivation gives them the same series name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace catalog {

/// Where a file sits in a series, as derived from its path.
struct tvIdentity {
    std::string series;  ///< as written in the folder or file name (the series key is its lower case)
    std::string season;  ///< "Season " and two digits, a folder name, or "Episodes"
    std::string title;   ///< episode title, or empty
};

/// The groups of `episodeNamePattern` matched against a whole name; a group that took no part in
/// the match is empty.
struct episodeNameMatch {
    std::string_view before;   ///< text before the season and episode marker
    std::string_view season;   ///< one or two digits
    std::string_view episode;  ///< one to three digits
    std::string_view after;    ///< text after white space that follows the marker
};

/// Matches `name` (a file name without extension) against `episodeNamePattern`.
std::optional<episodeNameMatch> matchEpisodeName(std::string_view name);

/// The TV identity of the file at `path` below the source mounted at `mount` (both as stored): the
/// first folder below the mount is the series; otherwise the series comes from the text before the
/// episode marker ("Unsorted TV" without one). Pure and stateless.
tvIdentity parseTVIdentity(std::string_view path, std::string_view mount);

/// parseTVIdentity for a caller that has already matched a file name: `match` is the result of
/// matchEpisodeName(`matchedName`), reused when `matchedName` is the name parseTVIdentity reads.
tvIdentity parseTVIdentity(std::string_view path, std::string_view mount, std::string_view matchedName,
                           const std::optional<episodeNameMatch>& match);

}  // namespace catalog
