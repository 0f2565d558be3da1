// The fixed text patterns of the server, compiled once with RE2 when the process loads.
//
// Each accessor holds its pattern in a function-local static, so a caller in another translation
// unit's static initializer still finds it built; the load-time initializer at the bottom touches
// them all, so a broken pattern stops the process before main() instead of at first use.
#include "text/patterns.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace text {

std::unique_ptr<const RE2> compileFixedPattern(std::string_view name, std::string_view pattern) {
    RE2::Options options;
    options.set_log_errors(false);  // the error is reported below, with the pattern's name
    auto compiled = std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!compiled->ok()) {
        std::fprintf(stderr, "fatal: text pattern %.*s does not compile: %s\n", static_cast<int>(name.size()),
                     name.data(), compiled->error().c_str());
        std::exit(1);
    }
    return compiled;
}

const RE2& episodeNamePattern() {
    static const auto re = compileFixedPattern(
        "episodeNamePattern",
        R"re((?i)^(?:(.+?)[ ._-]+)?[\[(]?s?(\d{1,2})\s*[ex]\s*(\d{1,3})(?:\s*[ex]\s*\d{1,3})?[\])]?(?:\s+(.*))?.*$)re");
    return *re;
}

const RE2& movieYear() {
    static const auto re = compileFixedPattern("movieYear", R"re((?i)[\s._-]*[\(\[]?((?:19|20)\d{2})[\)\]]?\s*$)re");
    return *re;
}

const RE2& movieSeparators() {
    static const auto re = compileFixedPattern("movieSeparators", R"re([._]+)re");
    return *re;
}

const RE2& nonTitle() {
    static const auto re = compileFixedPattern("nonTitle", R"re([^a-z0-9]+)re");
    return *re;
}

const RE2& tvSeriesYear() {
    static const auto re = compileFixedPattern("tvSeriesYear", R"re((?i)\s*[\[(](?:19|20)\d{2}[\])]\s*$)re");
    return *re;
}

const RE2& tvNumberToken() {
    static const auto re = compileFixedPattern(
        "tvNumberToken",
        R"re((?i)\b(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|0|1|2|3|4|5|6|7|8|9|10)\b)re");
    return *re;
}

std::optional<std::string_view> tvNumberValue(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNumberWords = {{
        {"zero", "0"}, {"one", "1"}, {"two", "2"}, {"three", "3"}, {"four", "4"}, {"five", "5"},
        {"six", "6"}, {"seven", "7"}, {"eight", "8"}, {"nine", "9"}, {"ten", "10"},
    }};
    std::string lower(word);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [name, digits] : kNumberWords) {
        if (name == lower) return digits;
    }
    return std::nullopt;
}

const RE2& dosShortFilename() {
    static const auto re = compileFixedPattern("dosShortFilename", R"re((?i)^[A-Z0-9]{1,6}~[A-Z0-9]$)re");
    return *re;
}

const RE2& musicChannelSuffix() {
    // The dash class holds, in order, the hyphen-minus, the en dash (U+2013) and the em dash (U+2014).
    static const auto re = compileFixedPattern(
        "musicChannelSuffix",
        R"re((?i)(?:\s*[-–—|]\s*)?(?:music\s*)?(?:\(?official(?:\s*(?:music|video|audio))?\)?|vevo|records?(?:\s+vault)?|recordings?|online|channel|topic|tv)$)re");
    return *re;
}

const RE2& musicBitrate() {
    static const auto re = compileFixedPattern("musicBitrate", R"re((?i)(?:~~.*~~|\b\d{2,4}\s*k(?:b|bps|bs)\b))re");
    return *re;
}

const RE2& leadingTrack() {
    static const auto re = compileFixedPattern("leadingTrack", R"re(^\s*\d{1,3}\s*[._-]+\s*)re");
    return *re;
}

const RE2& genericMusicFolder() {
    static const auto re = compileFixedPattern(
        "genericMusicFolder",
        R"re((?i)(^|\b)((?:19|20)?\d0s|mix|billboard|compilation|soundtrack|various|greatest\s+songs|smooth|oldies|music|audio|rock|pop|country|r&b|hip.?hop|jazz|classical|metal|throwbacks?|hits|essentials|dance\s+party)(\b|$))re");
    return *re;
}

const RE2& fourDigitReleaseYear() {
    static const auto re =
        compileFixedPattern("fourDigitReleaseYear", R"re((?:^|[^0-9])((?:19|20)[0-9]{2})(?:[^0-9sS]|$))re");
    return *re;
}

const RE2& smbHostPattern() {
    static const auto re = compileFixedPattern("smbHostPattern", R"re(^[A-Za-z0-9][A-Za-z0-9._:-]{0,252}$)re");
    return *re;
}

const RE2& shareColumns() {
    static const auto re = compileFixedPattern("shareColumns", R"re(\s{2,})re");
    return *re;
}

const RE2& youtubeQueryPunctuation() {
    static const auto re = compileFixedPattern("youtubeQueryPunctuation", R"re([^\pL\pN]+)re");
    return *re;
}

namespace {

// Runs while the process loads: builds every pattern so a broken one is reported before start-up.
[[maybe_unused]] const bool kPatternsCompiled = [] {
    for (auto pattern : {episodeNamePattern, movieYear, movieSeparators, nonTitle, tvSeriesYear, tvNumberToken,
                         dosShortFilename, musicChannelSuffix, musicBitrate, leadingTrack, genericMusicFolder,
                         fourDigitReleaseYear, smbHostPattern, shareColumns, youtubeQueryPunctuation}) {
        pattern();
    }
    return true;
}();

}  // namespace
}  // namespace text
