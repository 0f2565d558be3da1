// The JSON text of one catalogue entry. Keys are fixed ASCII names, numbers are plain decimal and
// every text goes through the server's own string encoding, so the bytes equal those of a JSON
// record built member by member and written with text::encodeJSON.
#include "catalog/catalog_item.h"

#include <charconv>
#include <string_view>

#include "text/json.h"

namespace catalog {
namespace {

class memberWriter {
  public:
    explicit memberWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ~memberWriter() { out_.push_back('}'); }
    memberWriter(const memberWriter&) = delete;
    memberWriter& operator=(const memberWriter&) = delete;

    void string(std::string_view key, const std::string& value) {
        name(key);
        if (!plainASCII(value)) {
            out_ += text::encodeJSON(text::json(value));
            return;
        }
        // Printable ASCII without quote, backslash or an HTML-sensitive character is written by
        // the encoder exactly as it is; most catalogue texts are like that.
        out_.push_back('"');
        out_ += value;
        out_.push_back('"');
    }
    void number(std::string_view key, int64_t value) {
        name(key);
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
    }
    void flag(std::string_view key, bool value) {
        name(key);
        out_ += value ? "true" : "false";
    }
    void optionalText(std::string_view key, const std::string& value) {
        if (!value.empty()) string(key, value);
    }
    void optionalNumber(std::string_view key, int64_t value) {
        if (value != 0) number(key, value);
    }
    void optionalFlag(std::string_view key, bool value) {
        if (value) flag(key, value);
    }

  private:
    static bool plainASCII(std::string_view value) {
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
        }
        return true;
    }

    void name(std::string_view key) {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_ += key;
        out_ += "\":";
    }

    std::string& out_;
    bool first_ = true;
};

}  // namespace

void appendItemJSON(std::string& out, const item& entry) {
    memberWriter w(out);
    w.number("id", entry.ID);
    w.string("name", entry.Name);
    w.string("kind", entry.Kind);
    w.string("container", entry.Container);
    w.optionalText("video_codec", entry.VideoCodec);
    w.optionalText("audio_codec", entry.AudioCodec);
    w.number("size", entry.Size);
    w.optionalNumber("duration_ms", entry.DurationMs);
    w.optionalNumber("tmdb_id", entry.TMDBID);
    w.optionalText("year", entry.Year);
    w.optionalText("overview", entry.Overview);
    w.optionalFlag("has_poster", entry.HasPoster);
    w.optionalText("library", entry.Library);
    w.optionalText("series", entry.Series);
    w.optionalText("series_key", entry.SeriesKey);
    w.optionalText("season", entry.Season);
    w.optionalNumber("season_number", entry.SeasonNumber);
    w.optionalNumber("episode_number", entry.EpisodeNumber);
    w.optionalText("artist", entry.Artist);
    w.optionalText("album", entry.Album);
    w.optionalText("artwork_url", entry.ArtworkURL);
    w.optionalText("backdrop_url", entry.BackdropURL);
    w.optionalText("series_backdrop_url", entry.SeriesBackdropURL);
    w.optionalFlag("metadata_matched", entry.MetadataMatched);
    w.optionalFlag("album_metadata_matched", entry.AlbumMetadataMatched);
    w.optionalText("metadata_provider", entry.MetadataProvider);
    w.optionalNumber("file_modified_at", entry.FileModifiedAt);
    w.optionalNumber("discovered_at", entry.DiscoveredAt);
}

}  // namespace catalog
