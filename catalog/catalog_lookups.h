// The lookup tables the catalogue listing joins into its items: enabled sources, series titles,
// episode re-identifications and episode data, manual episode data and the music metadata. They are
// loaded once per listing request, so the listing itself runs no query per item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/database.h"
#include "db/statement.h"

namespace catalog {

/// An enabled media source, as the listing needs it.
struct catalogSource {
    std::string folder;
    std::string share;
    std::string mount;
    std::string mountLower;  ///< the mount lower-cased once, for the prefix test
};

/// A re-identified episode: the series key, season and episode it was assigned.
struct catalogTVOverride {
    std::string key;
    int64_t season = 0;
    int64_t episode = 0;
};

/// Provider data of one episode.
struct catalogEpisode {
    std::string title;
    std::string overview;
    std::string image;
};

/// Hand-entered (or web-video) data of one episode file.
struct catalogManual {
    std::string title;
    std::string overview;
    std::string image;
};

/// Artist metadata: the biography and TheAudioDB's genre, style and mood.
struct catalogArtist {
    std::string biography;
    std::string genre;
    std::string style;
    std::string mood;
};

/// Everything the listing looks up, keyed as the metadata tables key it.
struct catalogLookups {
    std::vector<catalogSource> sources;  ///< longest mount path first
    std::unordered_map<std::string, std::string> seriesTitles;       ///< series key -> title
    std::unordered_map<int64_t, catalogTVOverride> tvOverrides;      ///< media id -> assignment
    std::unordered_map<std::string, catalogEpisode> episodes;        ///< catalogEpisodeKey -> data
    std::unordered_map<int64_t, catalogManual> manual;               ///< media id -> data
    std::unordered_set<int64_t> musicMatched;                        ///< media ids with a track match
    std::unordered_map<int64_t, std::string> trackArt;               ///< media id -> art file
    std::unordered_map<std::string, catalogArtist> artists;          ///< artist key -> data
    std::unordered_map<std::string, std::string> albums;             ///< album key -> release date
    std::unordered_set<std::string> albumMatched;                    ///< album keys matched

    /// The source holding `path`: the first (longest) enabled source whose non-empty mount path is a
    /// prefix of the path when both are lower-cased. A plain text test: no separator is needed
    /// after the mount. Nullptr when no source holds the path.
    const catalogSource* source(std::string_view path) const;
};

/// The key of one episode's data: the series lower-cased, a NUL byte, the season in decimal, a NUL
/// byte, the episode in decimal.
std::string catalogEpisodeKey(std::string_view series, int64_t season, int64_t episode);

/// Runs the nine lookup statements. A statement that fails leaves its table empty; a row that cannot
/// be read (no integer where a number belongs) is skipped. NULL text reads as empty text.
catalogLookups loadCatalogLookups(db::database& database);

/// The integer in column `index` of the current row, or nullopt when the value there is not an
/// integer (NULL, text, a fraction): such a row cannot be read.
std::optional<int64_t> readInteger(const db::statement& row, int index);

}  // namespace catalog
