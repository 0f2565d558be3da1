// The per-item steps of the catalogue listing: library label, TV identity with episode data, and
// the music fields. All in memory, from the lookups loaded once per request.
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <optional>

#include "catalog/catalog_listing.h"
#include "catalog/path_text.h"
#include "catalog/titles.h"
#include "catalog/tv_identity.h"
#include "metadata/music/music_names.h"
#include "text/unicode.h"

namespace catalog {
namespace {

// Gives a pointer to the mapped value, or nullptr when the key is absent, so callers test the
// result without a second search.
template <class Table, class Key>
const typename Table::mapped_type* lookup(const Table& table, const Key& key) {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

// Image paths starting with '/' are relative to TheTVDB artwork base and get it prefixed; anything
// else is returned as it is.
std::string episodeArtwork(const std::string& image) {
    if (image.starts_with('/')) return std::string(kTVDBArtworkBase) + image;
    return image;
}

/// TV identity: series, season and episode numbers from the path or a re-identification, then the best
/// episode data: manual entry, then TheTVDB's episode, then the title the file name gives.
void applyTVIdentity(item& entry, const catalogLookups& lookups, std::string_view mount, std::string_view name,
                     const std::optional<episodeNameMatch>& marker) {
    // Series and SeriesKey both start as the path-derived name; Series may be replaced by a stored
    // title below, while SeriesKey keeps the path form.
    const tvIdentity identity = parseTVIdentity(entry.Path, mount, name, marker);
    entry.Series = identity.series;
    entry.SeriesKey = identity.series;
    entry.Season = identity.season;

    std::string lookupKey;
    // An override for this item supplies season, episode and the lookup key; otherwise the numbers
    // come from the file name marker and the key is the lower-cased series name.
    if (const catalogTVOverride* assigned = lookup(lookups.tvOverrides, entry.ID)) {
        entry.SeasonNumber = assigned->season;
        entry.EpisodeNumber = assigned->episode;
        lookupKey = assigned->key;
    } else {
        const tvNumbers fromName = tvNumbersOf(marker);
        entry.SeasonNumber = fromName.season;
        entry.EpisodeNumber = fromName.episode;
        lookupKey = text::lowerCase(identity.series);
    }
    // A stored series title is used only when it is not blank after trimming.
    if (const std::string* title = lookup(lookups.seriesTitles, lookupKey); title && !text::trimSpace(*title).empty()) {
        entry.Series = *title;
    }

    // A manual entry with a title wins over everything else and ends the step; without an image
    // the artwork falls back to the series-art route, built from the possibly replaced series
    // name.
    if (const catalogManual* manual = lookup(lookups.manual, entry.ID); manual && !manual->title.empty()) {
        entry.Name = manual->title;
        entry.Overview = manual->overview;
        entry.ArtworkURL = manual->image.empty() ? "/api/v1/tv/series-art?name=" + queryEscape(entry.Series)
                                                 : manual->image;
        entry.MetadataMatched = true;
        entry.MetadataProvider = "Manual / YouTube";
        return;
    }
    // Zero means an unknown number, so the episode table is only searched when both are positive.
    if (entry.SeasonNumber > 0 && entry.EpisodeNumber > 0) {
        const std::string key = catalogEpisodeKey(lookupKey, entry.SeasonNumber, entry.EpisodeNumber);
        if (const catalogEpisode* episode = lookup(lookups.episodes, key)) {
            // An empty provider title keeps the current name, but overview and artwork are still
            // taken from the episode.
            if (!episode->title.empty()) entry.Name = episode->title;
            entry.Overview = episode->overview;
            entry.ArtworkURL = episodeArtwork(episode->image);
            entry.MetadataMatched = true;
            entry.MetadataProvider = "TVDB";
            return;
        }
    }
    // Without matched data the name comes from the file name, then from the path identity, and
    // otherwise stays as read from the row; MetadataMatched stays false.
    if (std::string title = filenameEpisodeTitle(entry.Path, entry.SeriesKey, marker); !title.empty()) {
        entry.Name = std::move(title);
    } else if (!identity.title.empty()) {
        entry.Name = identity.title;
    }
}

/// Music fields: artist and album from the folder layout, then track, artist and album metadata.
void applyMusic(item& entry, const catalogLookups& lookups, std::string_view mount) {
    // The artist already read from the row is handed in beside the path and mount.
    entry.Artist = music::inferredMusicArtist(entry.Path, mount, entry.Artist);
    entry.Album = music::inferredMusicAlbum(entry.Path, mount);
    if (lookups.musicMatched.contains(entry.ID)) {
        entry.MetadataMatched = true;
        entry.MetadataProvider = "MusicBrainz";
    }
    // A shared empty artist stands in when none is stored, so the biography and genre reads below
    // need no null checks; the overview then becomes empty.
    static const catalogArtist kNoArtist;
    const catalogArtist* artist = lookup(lookups.artists, music::musicArtistKey(entry.Artist));
    if (!artist) artist = &kNoArtist;
    entry.Overview = artist->biography;

    // The same album key serves the release-date lookup and the album-matched check.
    const std::string albumKey = music::musicAlbumKey(entry.Artist, entry.Album);
    const std::string* releaseDate = lookup(lookups.albums, albumKey);
    // A missing release date is passed as an empty view; the album name is passed as well.
    entry.Year = music::musicReleaseYear(releaseDate ? *releaseDate : std::string_view(), entry.Album);
    if (lookups.albumMatched.contains(albumKey)) {
        entry.MetadataMatched = true;
        entry.AlbumMetadataMatched = true;
        entry.MetadataProvider = "MusicBrainz";
    }
    if (const std::string* art = lookup(lookups.trackArt, entry.ID); art && !art->empty()) {
        entry.ArtworkURL = "/api/v1/music/track-art?id=" + std::to_string(entry.ID);
    }
    // TheAudioDB is named only when no MusicBrainz match set a provider first.
    const bool audioDBDetails = !artist->genre.empty() || !artist->style.empty() || !artist->mood.empty();
    if (audioDBDetails && entry.MetadataProvider.empty()) entry.MetadataProvider = "TheAudioDB";
}

}  // namespace

// Everything but unreserved characters is percent-encoded and spaces become '+': "Show 8" gives
// "Show+8".
std::string queryEscape(std::string_view value) {
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    return boost::urls::encode(value, boost::urls::unreserved_chars, options);
}

// The source's folder is preferred over its share, both trimmed of separators at each end; without
// a source, or when both are empty, the library folder is used.
std::string libraryLabel(const catalogSource* source, std::string_view libraryFolder) {
    std::string_view chosen = libraryFolder;
    if (source) {
        const std::string_view folder = text::trimAny(source->folder, "/\\");
        const std::string_view share = text::trimAny(source->share, "/\\");
        if (!folder.empty()) {
            chosen = folder;
        } else if (!share.empty()) {
            chosen = share;
        }
    }
    // Both separators end an element, so "Media\TV Shows" and "Media/TV Shows" give the same label.
    std::string_view rest = chosen;
    while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    // Input made only of separators gives "/", empty input gives ".".
    if (rest.empty()) return chosen.empty() ? "." : "/";
    return std::string(fileBaseName(rest));
}

// Returns false to hide the item: when sources exist and the path matches none, or matches one
// with neither folder nor share. With no sources every item is kept, but the mount stays empty, so
// the TV and music steps are skipped.
bool labelCatalogItem(item& entry, const catalogLookups& lookups, std::string_view libraryFolder) {
    const catalogSource* source = lookups.source(entry.Path);
    if (!lookups.sources.empty() && (!source || (source->folder.empty() && source->share.empty()))) return false;
    const std::string_view mount = source ? std::string_view(source->mount) : std::string_view();

    entry.Library = libraryLabel(source, libraryFolder);
    // The episode marker of the file name is matched at most once per item (matching is the
    // costly part of the listing): the relabelling and every TV step share it.
    const std::string_view name = withoutExtension(fileBaseName(entry.Path));
    // The outer optional records whether matching has run, the inner one whether a marker was
    // found.
    std::optional<std::optional<episodeNameMatch>> marker;
    auto nameMarker = [&]() -> const std::optional<episodeNameMatch>& {
        if (!marker) marker = matchEpisodeName(name);
        return *marker;
    };
    // A video whose name carries both a season and an episode number is labelled "TV" whatever its
    // library.
    if (entry.Kind == "video") {
        const tvNumbers numbers = tvNumbersOf(nameMarker());
        if (numbers.season > 0 && numbers.episode > 0) entry.Library = "TV";
    }
    const std::string label = text::lowerCase(entry.Library);
    // A case-insensitive substring test, so "TV Shows" counts as a TV library.
    const bool tvLibrary = label.find("tv") != std::string::npos;

    if (tvLibrary && !mount.empty()) applyTVIdentity(entry, lookups, mount, name, nameMarker());
    if (tvLibrary && !entry.Series.empty()) {
        // Built after the TV step so it uses the stored series title when one replaced the path
        // name.
        entry.BackdropURL = "/api/v1/tv/series-backdrop?name=" + queryEscape(entry.Series);
        entry.SeriesBackdropURL = entry.BackdropURL;
    }
    // Items outside TV libraries with a TMDB match get the item's own backdrop route.
    if (!tvLibrary && entry.TMDBID > 0) entry.BackdropURL = "/api/v1/library/" + std::to_string(entry.ID) + "/backdrop";
    // A label containing both "tv" and "music" gets both the TV and the music steps.
    if (label.find("music") != std::string::npos && !mount.empty()) applyMusic(entry, lookups, mount);
    return true;
}

}  // namespace catalog
