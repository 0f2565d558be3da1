// Title and file-name helpers.
#include "catalog/titles.h"

#include <charconv>

#include <re2/re2.h>

#include "catalog/path_text.h"
#include "catalog/tv_identity.h"
#include "text/patterns.h"
#include "text/unicode.h"

namespace catalog {
namespace {

// Reads leading decimal digits. An empty or non-numeric group leaves the value at 0 because
// from_chars does not assign on failure, so a missing season reads as 0.
int decimal(std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

/// Blanks, hyphens and underscores trimmed from both ends, then white space.
std::string_view cleanTitlePart(std::string_view part) { return text::trimSpace(text::trimAny(part, " -_")); }

}  // namespace

std::string normalizedTitle(std::string_view title) {
    std::string key = text::lowerCase(title);
    // Lower-casing first lets capital letters survive the removal that keeps only a-z and digits.
    RE2::GlobalReplace(&key, text::nonTitle(), "");
    return key;
}

std::string cleanTVSeriesName(std::string_view name) {
    std::string cleaned(name);
    // Replace removes only the first match; any white space left around it is trimmed below.
    RE2::Replace(&cleaned, text::tvSeriesYear(), "");
    return std::string(text::trimSpace(cleaned));
}

std::string normalizeTVMatchTitle(std::string_view name) {
    const std::string cleaned = cleanTVSeriesName(name);
    const re2::StringPiece input(cleaned);
    std::string replaced;
    size_t position = 0;
    re2::StringPiece token;
    // Matching continues in the whole text so that \b sees the character before each position.
    while (position < cleaned.size() &&
           text::tvNumberToken().Match(input, position, cleaned.size(), RE2::UNANCHORED, &token, 1)) {
        // The token's offset in cleaned comes from its pointer, since the StringPiece views
        // cleaned; the text between matches is copied unchanged.
        const auto start = static_cast<size_t>(token.data() - cleaned.data());
        replaced.append(cleaned, position, start - position);
        const std::string_view word(token.data(), token.size());
        // A token without a number value is kept as written.
        replaced += text::tvNumberValue(word).value_or(word);
        position = start + token.size();
    }
    replaced.append(cleaned, position);
    // For example, "Ten Years (2019)" becomes "10 Years", whose key is "10years".
    return normalizedTitle(replaced);
}

tvNumbers tvNumbersOf(const std::optional<episodeNameMatch>& match) {
    if (!match) return {};
    return {decimal(match->season), decimal(match->episode)};
}

tvNumbers parseTVNumbers(std::string_view fileName) { return tvNumbersOf(matchEpisodeName(withoutExtension(fileName))); }

std::string filenameEpisodeTitle(std::string_view path, std::string_view series) {
    // Matches the base name without its extension, which is the form the three-argument overload
    // requires of its match.
    return filenameEpisodeTitle(path, series, matchEpisodeName(withoutExtension(fileBaseName(path))));
}

std::string filenameEpisodeTitle(std::string_view path, std::string_view series,
                                 const std::optional<episodeNameMatch>& match) {
    const std::string_view base = withoutExtension(fileBaseName(path));
    // Checked before the marker, so a short name never yields a title even when it matches.
    if (RE2::FullMatch(base, text::dosShortFilename())) return {};
    if (!match) return std::string(cleanTitlePart(base));
    if (const std::string_view after = cleanTitlePart(match->after); !after.empty()) return std::string(after);
    // The text before the marker is a title only when it is not just the series name again.
    const std::string_view prefix = cleanTitlePart(match->before);
    // Keys are compared, so "the.show" before the marker with series "The Show" both give
    // "theshow" and yield empty text; an empty prefix comes back as empty text.
    if (normalizedTitle(prefix) != normalizedTitle(series)) return std::string(prefix);
    return {};
}

std::string safeName(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '/' || value[i] == '\\') {
            out.push_back('_');
        } else if (value[i] == '.' && i + 1 < value.size() && value[i + 1] == '.') {
            out.push_back('_');
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

}  // namespace catalog
