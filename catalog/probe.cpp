// Probing: one ffprobe run per file, its JSON report condensed into a probeResult.
#include "catalog/probe.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>

#include "catalog/file_access.h"
#include "metadata/music/music_names.h"
#include "platform/process.h"
#include "text/json.h"

namespace catalog {
namespace {

/// Besides the container's tags, the same four tags of every stream: Ogg and Opus files (and a few
/// other formats) keep their tags on the audio stream, where the container entries never see them.
constexpr std::string_view kEntries =
    "format=format_name,duration:format_tags=artist,album_artist,album,title"
    ":stream=codec_type,codec_name:stream_tags=artist,album_artist,album,title";

using tagMap = std::map<std::string, std::string, std::less<>>;

struct streamReport {
    std::string codecType;
    std::string codecName;
    tagMap tags;
};

struct probeReport {
    std::string formatName;
    std::string duration;
    tagMap tags;
    std::vector<streamReport> streams;
};

std::unexpected<std::string> shapeError(const text::json& value, std::string_view field, std::string_view type) {
    return std::unexpected("json: cannot unmarshal " + std::string(value.type_name()) + " into field \"" +
                           std::string(field) + "\" of type " + std::string(type));
}

/// A tag object: text values by tag name. A null object or value counts as absent.
std::expected<void, std::string> readTags(const text::json& parent, tagMap& out) {
    const auto member = parent.find("tags");
    if (member == parent.end() || member->is_null()) return {};
    if (!member->is_object()) return shapeError(*member, "tags", "map[string]string");
    for (const auto& [key, value] : member->items()) {
        if (value.is_null()) continue;
        if (!value.is_string()) return shapeError(value, "tags", "map[string]string");
        out[key] = value.get<std::string>();
    }
    return {};
}

/// Reads text members (absent or null ones stay empty); a member of another type fails.
std::expected<void, std::string> readTexts(const text::json& object,
                                           std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
    for (const auto& [key, out] : fields) {
        if (auto read = text::readMember(object, key, *out); !read) return read;
    }
    return {};
}

/// An object member that may be absent or null; anything else but an object is a shape error.
std::expected<const text::json*, std::string> optionalObject(const text::json& parent, std::string_view key,
                                                             std::string_view type) {
    const auto member = parent.find(key);
    if (member == parent.end() || member->is_null()) return nullptr;
    if (!member->is_object()) return shapeError(*member, key, type);
    return &*member;
}

std::expected<probeReport, std::string> decodeReport(std::string_view output) {
    auto decoded = text::decodeFirstValue(output);
    if (!decoded) return std::unexpected(decoded.error());
    const text::json& root = *decoded;
    if (!root.is_object()) return shapeError(root, "", "probeReport");

    probeReport report;
    auto format = optionalObject(root, "format", "format");
    if (!format) return std::unexpected(format.error());
    if (*format) {
        auto read = readTexts(**format, {{"format_name", &report.formatName}, {"duration", &report.duration}});
        if (read) read = readTags(**format, report.tags);
        if (!read) return std::unexpected(read.error());
    }
    const auto streams = root.find("streams");
    if (streams == root.end() || streams->is_null()) return report;
    if (!streams->is_array()) return shapeError(*streams, "streams", "[]stream");
    for (const auto& item : *streams) {
        streamReport stream;
        if (!item.is_null()) {
            if (!item.is_object()) return shapeError(item, "streams", "stream");
            auto read = readTexts(item, {{"codec_type", &stream.codecType}, {"codec_name", &stream.codecName}});
            if (read) read = readTags(item, stream.tags);
            if (!read) return std::unexpected(read.error());
        }
        report.streams.push_back(std::move(stream));
    }
    return report;
}

std::string tagValue(const tagMap& tags, std::string_view key) {
    const auto found = tags.find(key);
    return found == tags.end() ? std::string() : found->second;
}

/// The tags to read: the container's, or the first audio stream's when the container carries none
/// of the four (Ogg and Opus files).
const tagMap& tagsOf(const probeReport& report) {
    for (std::string_view key : {"artist", "album_artist", "album", "title"}) {
        if (!tagValue(report.tags, key).empty()) return report.tags;
    }
    for (const auto& stream : report.streams) {
        if (stream.codecType == "audio") return stream.tags;
    }
    return report.tags;
}

/// Seconds as a decimal number to whole milliseconds, truncated; 0 for anything else ("N/A", "").
int64_t durationMillis(std::string_view seconds) {
    if (seconds.starts_with('+')) seconds.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
    if (error != std::errc() || end != seconds.data() + seconds.size()) return 0;
    const double millis = std::trunc(value * 1000);
    // Converting a value outside int64's range would be undefined; no real file comes near it.
    if (!std::isfinite(millis) || std::fabs(millis) >= 9.2e18) return 0;
    return static_cast<int64_t>(millis);
}

}  // namespace

std::vector<std::string> probeArguments(const std::string& path) {
    return {"-v", "error", "-show_entries", std::string(kEntries), "-of", "json", path};
}

std::expected<probeResult, std::string> readProbeReport(std::string_view output, std::string_view path) {
    auto report = decodeReport(output);
    if (!report) return std::unexpected(report.error());

    probeResult result;
    result.Container = report->formatName;
    const tagMap& tags = tagsOf(*report);
    std::string artist = tagValue(tags, "album_artist");
    if (artist.empty()) artist = tagValue(tags, "artist");
    result.Album = tagValue(tags, "album");
    result.Title = tagValue(tags, "title");
    result.Artist = music::cleanMusicArtist(artist, result.Title, path);
    result.DurationMs = durationMillis(report->duration);
    for (const auto& stream : report->streams) {
        if (result.Video.empty() && stream.codecType == "video") result.Video = stream.codecName;
        if (result.Audio.empty() && stream.codecType == "audio") result.Audio = stream.codecName;
    }
    return result;
}

std::expected<probeResult, std::string> probe(platform::cancelToken cancel, const std::string& path) {
    if (cancel.stop_requested()) return std::unexpected("context canceled");
    // A share file reaches ffprobe through a loopback address that lives as long as this call.
    auto input = toolInputFor(path);
    if (!input) return std::unexpected(input.error());
    auto output = platform::runCapture("ffprobe", probeArguments(input->address), cancel);
    if (!output) return std::unexpected(output.error());
    return readProbeReport(*output, path);
}

}  // namespace catalog
