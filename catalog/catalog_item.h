// One catalogue entry as the library listing sends it, and its JSON text.
#pragma once

#include <cstdint>
#include <string>

namespace catalog {

/// One catalogue entry. Members are written in this order; those marked optional are left out of
/// the JSON when empty, zero or false.
struct item {
    int64_t ID = 0;
    std::string Name;
    std::string Path;  ///< never sent: used only while the item is built
    std::string Kind;  ///< "video", "music", or the override type "movie", "series", "music"
    std::string Container;  ///< always sent, possibly empty
    std::string VideoCodec;  ///< optional
    std::string AudioCodec;  ///< optional
    int64_t Size = 0;
    int64_t DurationMs = 0;  ///< optional
    int64_t TMDBID = 0;      ///< optional
    std::string Year;        ///< optional: movie year, or album release year for music
    std::string Overview;    ///< optional
    bool HasPoster = false;  ///< optional
    std::string Library;     ///< optional: library label
    std::string Series;      ///< optional: series name or its stored provider title
    std::string SeriesKey;   ///< optional: series name as derived from the path, case kept
    std::string Season;      ///< optional: season label
    int64_t SeasonNumber = 0;   ///< optional
    int64_t EpisodeNumber = 0;  ///< optional
    std::string Artist;              ///< optional
    std::string Album;               ///< optional
    std::string ArtworkURL;          ///< optional
    std::string BackdropURL;         ///< optional
    std::string SeriesBackdropURL;   ///< optional
    bool MetadataMatched = false;    ///< optional
    bool AlbumMetadataMatched = false;  ///< optional
    std::string MetadataProvider;    ///< optional: "TVDB", "Manual / YouTube", "MusicBrainz", "TheAudioDB"
    int64_t FileModifiedAt = 0;      ///< optional: Unix ms
    int64_t DiscoveredAt = 0;        ///< optional: Unix ms
};

/// Appends the JSON text of `entry` to `out`, byte for byte what text::encodeJSON writes for the
/// same record, so a listing can be streamed item by item without building a JSON tree.
void appendItemJSON(std::string& out, const item& entry);

}  // namespace catalog
