// Music name inference: artist cleaning, artist and album from the folder layout, release years.
#include "metadata/music/music_names.h"

#include <array>
#include <memory>
#include <vector>

#include <re2/re2.h>

#include "text/patterns.h"
#include "text/unicode.h"

namespace music {
namespace {

// Hyphen-minus, en dash, em dash and the other characters that frame a channel name.
constexpr std::string_view kArtistFrame = " -\u2013\u2014|._~";
// Characters that text::trimAny strips from the text after a closing quote in artistFromTrackText.
// For example, `"Song" - Queen` leaves " - Queen" after the quote, and trimming gives "Queen".
constexpr std::string_view kTrackTextFrame = "-\u2013\u2014| ";

// Each entry must be lower-case and match the whole artist text, because suspiciousMusicArtist
// compares it with the trimmed artist after lower-casing. So "Unknown" matches, but "Unknown
// Artist" does not.
constexpr std::array<std::string_view, 5> kPlaceholderArtists = {"n/a", "rhino", "uproxx", "unknown",
                                                                 "warner records vault"};

// inferredMusicAlbum compares these with the lower-cased folder name, so every entry must be
// lower-case.
constexpr std::array<std::string_view, 10> kCategoryFolders = {
    "albums", "album", "compilations", "compilation", "singles", "single", "soundtracks", "soundtrack", "eps", "ep"};

/// A dash with white space on both sides: the separator of "Artist - Title" texts.
const RE2& trackTextSplitter() {
    // The static local is compiled once, on the first call, and C++ makes that initialisation
    // thread-safe. The dash must have white space on both sides, so "AC-DC - Song" splits only at
    // the second dash.
    static const auto re = text::compileFixedPattern("trackTextSplitter", R"re(\s+[-–—]\s+)re");
    return *re;
}

// A linear scan with exact byte comparison; callers lower-case the value first.
template <size_t N>
bool oneOf(const std::array<std::string_view, N>& list, std::string_view value) {
    for (std::string_view entry : list) {
        if (entry == value) return true;
    }
    return false;
}

/// The non-empty pieces of the path below the mount, split at both "/" and "\". A path that does
/// not begin with the mount (byte for byte) is split whole.
std::vector<std::string_view> piecesBelowMount(std::string_view path, std::string_view mount) {
    // The loop runs to i == size, so the last piece is flushed without a trailing separator. Empty
    // pieces from a leading or doubled separator are skipped: "/m/Queen//A/x.mp3" with mount "/m"
    // gives "Queen", "A", "x.mp3".
    if (path.starts_with(mount)) path.remove_prefix(mount.size());
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        if (i > start) pieces.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}

/// The file name of a path without its extension.
std::string_view fileStem(std::string_view path) {
    // Only the last dot counts, and only within the file name: "live.set.mp3" gives "live.set",
    // "a.b/track" gives "track", and ".mp3" gives "".
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

// The checks run from cheapest to dearest, and any hit returns true. Only an artist that passes
// all of them reaches the code-point scan.
bool suspiciousMusicArtist(std::string_view artist) {
    const std::string_view trimmed = text::trimSpace(artist);
    if (trimmed.empty()) return true;
    if (oneOf(kPlaceholderArtists, text::lowerCase(trimmed))) return true;
    if (RE2::PartialMatch(trimmed, text::musicChannelSuffix()) || RE2::PartialMatch(trimmed, text::musicBitrate())) {
        return true;
    }
    bool space = false;
    bool digit = false;
    int lowerToUpper = 0;
    bool previousLower = false;
    // Counts lower-to-upper steps, with an invalid code point breaking the lower run.
    // "DaftPunkTimes" has two steps (t→P, k→T) and is suspicious. "McCartney" has one and is not.
    // "blink-182" has a digit and no space, so it is suspicious. "Blink 182" has a space, so it is
    // not.
    for (size_t i = 0; i < trimmed.size();) {
        const text::codePoint cp = text::decodeAt(trimmed, i);
        i += cp.length;
        space = space || text::isSpace(cp.value);
        digit = digit || text::isDecimalDigit(cp.value);
        if (previousLower && text::isUpper(cp.value)) ++lowerToUpper;
        previousLower = cp.valid && text::isLower(cp.value);
    }
    return !space && (digit || lowerToUpper > 1);
}

// Each fallback result must itself pass suspiciousMusicArtist, so a bad title or file name cannot
// replace a bad tag.
std::string cleanMusicArtist(std::string_view artist, std::string_view title, std::string_view path) {
    const std::string_view trimmed = text::trimSpace(artist);
    if (!suspiciousMusicArtist(trimmed)) return std::string(trimmed);

    std::string stripped(trimmed);
    // Replace strips only the first channel-suffix match, while GlobalReplace strips every bitrate
    // match. The frame characters left around the removed parts are then trimmed away.
    RE2::Replace(&stripped, text::musicChannelSuffix(), "");
    stripped = std::string(text::trimSpace(stripped));
    RE2::GlobalReplace(&stripped, text::musicBitrate(), "");
    stripped = std::string(text::trimAny(stripped, kArtistFrame));
    if (!stripped.empty() && !suspiciousMusicArtist(stripped)) return stripped;

    std::string fromTitle = artistFromTrackText(title);
    if (!fromTitle.empty() && !suspiciousMusicArtist(fromTitle)) return fromTitle;

    std::string fromName = artistFromTrackText(fileStem(path));
    if (fromName.empty() || suspiciousMusicArtist(fromName)) return std::string(kUnknownArtist);
    return fromName;
}

// Any leading track number is removed first, so "03 - Queen - Song" is then split as "Queen -
// Song".
std::string artistFromTrackText(std::string_view trackText) {
    std::string s(text::trimSpace(trackText));
    RE2::Replace(&s, text::leadingTrack(), "");

    // "Song Title" - Artist: the artist follows the closing quote.
    const size_t quote = s.rfind('"');
    // The last quote must sit inside the text. A text ending in a quote, such as `Queen - "Song"`,
    // falls through to the dash split and gives "Queen".
    if (quote != std::string::npos && quote != 0 && quote != s.size() - 1) {
        const std::string_view after = std::string_view(s).substr(quote + 1);
        return std::string(text::trimAny(text::trimSpace(after), kTrackTextFrame));
    }

    // Artist - Title: the first piece, when there are at least two.
    re2::StringPiece separator;
    // The first separator in the text wins. Its offset is found from where the match starts:
    // "Queen - Bohemian Rhapsody" matches at 5, giving "Queen". A text with no spaced dash gives
    // "".
    if (!trackTextSplitter().Match(s, 0, s.size(), RE2::UNANCHORED, &separator, 1)) return {};
    const auto before = static_cast<size_t>(separator.data() - s.data());
    return std::string(text::trimSpace(std::string_view(s).substr(0, before)));
}

bool genericMusicCollectionName(std::string_view name) {
    return RE2::PartialMatch(text::trimSpace(name), text::genericMusicFolder());
}

// A path needs at least a folder and a file to take the artist from the top folder: "Queen/x.mp3"
// gives "Queen". A file directly in the mount, or a blank top folder, falls back to the current
// artist, which is returned untrimmed.
std::string inferredMusicArtist(std::string_view path, std::string_view mount, std::string_view currentArtist) {
    const auto pieces = piecesBelowMount(path, mount);
    if (pieces.size() >= 2) {
        const std::string_view top = text::trimSpace(pieces[0]);
        if (!top.empty()) return std::string(genericMusicCollectionName(top) ? kVariousArtists : top);
    }
    if (suspiciousMusicArtist(currentArtist) || genericMusicCollectionName(currentArtist)) {
        return std::string(kUnknownArtist);
    }
    return std::string(currentArtist);
}

std::string inferredMusicAlbum(std::string_view path, std::string_view mount) {
    const auto pieces = piecesBelowMount(path, mount);
    // "Queen/Albums/x.mp3" has only three pieces, so the category check is skipped and "Albums"
    // itself becomes the album. "Queen/Albums/25/x.mp3" gives "25".
    if (pieces.size() >= 3) {
        std::string_view album = text::trimSpace(pieces[1]);
        // Artist/Albums/25/Hello.mp3: a category folder sits between the artist and the album.
        if (pieces.size() >= 4 && oneOf(kCategoryFolders, text::lowerCase(album))) album = text::trimSpace(pieces[2]);
        if (!album.empty()) return std::string(album);
    }
    return std::string(kSinglesAlbum);
}

std::string musicReleaseYear(std::string_view date, std::string_view album) {
    std::string year;
    // The date is tried before the album name, and the first capture found is returned.
    if (RE2::PartialMatch(date, text::fourDigitReleaseYear(), &year)) return year;
    if (RE2::PartialMatch(album, text::fourDigitReleaseYear(), &year)) return year;
    return {};
}

std::string musicArtistKey(std::string_view artist) { return text::lowerCase(artist); }

// The NUL byte keeps the key pairs apart: artist "ab" with album "c" gives "ab\0c", while "a" with
// "bc" gives "a\0bc".
std::string musicAlbumKey(std::string_view artist, std::string_view album) {
    std::string key(artist);
    key.push_back('\0');
    key.append(album);
    return text::lowerCase(key);
}

}  // namespace music
