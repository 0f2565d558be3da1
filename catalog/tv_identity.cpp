// TV identity from a file's place and name.
#include "catalog/tv_identity.h"

#include <algorithm>
#include <array>
#include <vector>

#include <re2/re2.h>

#include "catalog/path_text.h"
#include "text/patterns.h"
#include "text/unicode.h"

namespace catalog {
namespace {

/// Dots and underscores read as blanks, then blanks, hyphens and underscores trimmed.
std::string cleanNamePart(std::string_view part) {
    std::string spaced(part);
    std::replace_if(spaced.begin(), spaced.end(), [](char c) { return c == '.' || c == '_'; }, ' ');
    return std::string(text::trimAny(spaced, " -_"));
}

/// The file's name without its extension: the last piece of the path.
std::string_view nameOf(const std::vector<std::string_view>& pieces) {
    return pieces.empty() ? std::string_view() : withoutExtension(pieces.back());
}

/// The identity given the pieces of the path below the mount and the match of the file name.
tvIdentity identityFrom(const std::vector<std::string_view>& pieces, const std::optional<episodeNameMatch>& match) {
    // The series folder is used exactly as written: it is what the user named the show.
    const std::string_view folderSeries = pieces.size() >= 2 ? pieces.front() : std::string_view();
    tvIdentity identity;
    if (match) {
        identity.series = folderSeries.empty() ? cleanNamePart(match->before) : std::string(folderSeries);
        identity.season = "Season ";
        if (match->season.size() < 2) identity.season += '0';
        identity.season += match->season;
        identity.title = cleanNamePart(match->after);
        return identity;
    }
    identity.series = folderSeries.empty() ? "Unsorted TV" : std::string(folderSeries);
    identity.season = pieces.size() < 3 ? "Episodes" : std::string(pieces[1]);
    return identity;
}

}  // namespace

std::optional<episodeNameMatch> matchEpisodeName(std::string_view name) {
    const RE2& pattern = text::episodeNamePattern();
    // Asking only whether it matches runs RE2's fast automaton; most names (movies, music) do not
    // match, and only those that do pay for the slower search that reports the groups.
    if (!pattern.Match(name, 0, name.size(), RE2::ANCHOR_BOTH, nullptr, 0)) return std::nullopt;
    std::array<re2::StringPiece, 5> groups;
    if (!pattern.Match(name, 0, name.size(), RE2::ANCHOR_BOTH, groups.data(), groups.size())) return std::nullopt;
    auto view = [](const re2::StringPiece& g) { return std::string_view(g.data(), g.size()); };
    return episodeNameMatch{view(groups[1]), view(groups[2]), view(groups[3]), view(groups[4])};
}

tvIdentity parseTVIdentity(std::string_view path, std::string_view mount) {
    const auto pieces = pathPiecesBelowMount(path, mount);
    return identityFrom(pieces, matchEpisodeName(nameOf(pieces)));
}

tvIdentity parseTVIdentity(std::string_view path, std::string_view mount, std::string_view matchedName,
                           const std::optional<episodeNameMatch>& match) {
    // Matching is the costly part, so a match the caller already made of this very name is reused.
    const auto pieces = pathPiecesBelowMount(path, mount);
    const std::string_view name = nameOf(pieces);
    return identityFrom(pieces, name == matchedName ? match : matchEpisodeName(name));
}

}  // namespace catalog
