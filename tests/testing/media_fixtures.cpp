// Media fixtures: one encoded template per format, then tagged stream copies of it.
#include "testing/media_fixtures.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace testing_support {
namespace {

using arguments = std::vector<std::string>;

// Both inputs are lavfi generators, so no input file is read; each yields one second of content,
// and the picture runs at 10 frames per second.
const arguments kPicture{"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=1"};
const arguments kTone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"};

/// Encoder arguments by extension; the video formats take the picture and the tone as inputs.
const std::map<std::string, arguments>& encoders() {
    // The table is a function-local static, so it is built on the first call. Keys keep the
    // leading dot because callers pass path::extension() output, and matching is exact, so an
    // upper-case extension is not found.
    static const std::map<std::string, arguments> table{
        {".mkv", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {".mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {".m4v", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {".mov", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {".ts", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {".avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
        {".webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}},
        {".mp3", {"-c:a", "libmp3lame"}},
        {".flac", {"-c:a", "flac"}},
        {".m4a", {"-c:a", "aac"}},
        {".aac", {"-c:a", "aac"}},
        {".ogg", {"-c:a", "libvorbis"}},
        {".opus", {"-c:a", "libopus"}},
        {".wav", {"-c:a", "pcm_s16le"}},
    };
    return table;
}

// Must list exactly the extensions whose encoder row sets -c:v, because templateFor adds the
// picture input only for these.
bool isVideo(const std::string& extension) {
    return extension == ".mkv" || extension == ".mp4" || extension == ".m4v" || extension == ".mov" ||
           extension == ".ts" || extension == ".avi" || extension == ".webm";
}

// Takes args by value so the common flags can be put in front without touching the caller's
// vector. -nostdin keeps ffmpeg off the test's standard input, -y overwrites an existing output,
// and -v error limits its output to errors. The last argument is always the output path, so the
// error text names the file that failed.
void runFFmpeg(arguments args) {
    args.insert(args.begin(), {"-nostdin", "-hide_banner", "-v", "error", "-y"});
    auto ran = platform::runCapture("ffmpeg", args, platform::neverCancelled());
    if (!ran) throw std::runtime_error("ffmpeg " + args.back() + ": " + ran.error());
}

/// The encoded template of one format, made on first use and kept for the test program's lifetime.
std::filesystem::path templateFor(const std::string& extension) {
    // All three statics are guarded by mu. The lock is held across the ffmpeg run, so concurrent
    // first uses of one extension encode it once, and encodes of different formats run one after
    // another.
    static std::mutex mu;
    // The folder is created only when a first template is made, and it is removed with its
    // contents when static objects are destroyed at program exit.
    static std::optional<tempDir> folder;
    static std::map<std::string, std::filesystem::path> made;
    std::lock_guard lock(mu);
    // Later calls for the same extension reuse the path recorded earlier without encoding again.
    if (auto found = made.find(extension); found != made.end()) return found->second;
    const auto encoder = encoders().find(extension);
    // An unknown extension, including the empty one from a path without a dot, throws before any
    // folder is created.
    if (encoder == encoders().end()) throw std::runtime_error("no media fixture for " + extension);
    if (!folder) folder.emplace("sorvane-media-templates");

    // Video formats get the picture as the first input and the tone as the second; audio formats
    // get only the tone.
    arguments args = isVideo(extension) ? kPicture : arguments{};
    args.insert(args.end(), kTone.begin(), kTone.end());
    args.insert(args.end(), encoder->second.begin(), encoder->second.end());
    const std::filesystem::path out = folder->path() / ("template" + extension);
    // -map_metadata -1 drops the generators' metadata and +bitexact leaves out build-specific data
    // such as encoder version strings, so the template carries no tags of its own.
    args.insert(args.end(), {"-map_metadata", "-1", "-fflags", "+bitexact", out.string()});
    runFFmpeg(args);
    // Recorded only after runFFmpeg returns without throwing, so a failed encode is tried again on
    // the next call.
    made[extension] = out;
    return out;
}

}  // namespace

// Either tool missing gives false.
bool mediaToolsFound() { return platform::commandFound("ffmpeg") && platform::commandFound("ffprobe"); }

std::filesystem::path makeMediaFile(const std::filesystem::path& file, const mediaTags& tags) {
    // The extension picks the template; an unknown one throws here, before any folder is created
    // for file.
    const std::filesystem::path source = templateFor(file.extension().string());
    std::filesystem::create_directories(file.parent_path());
    // -c copy remuxes the template's streams without re-encoding, which keeps each fixture cheap,
    // and -map 0 keeps every stream of the template. Metadata is cleared again so that only the
    // tags added below end up in the file.
    arguments args{"-i", source.string(), "-map", "0", "-c", "copy", "-map_metadata", "-1", "-fflags", "+bitexact"};
    const std::pair<const char*, const std::string*> fields[] = {
        {"artist", &tags.artist}, {"album_artist", &tags.albumArtist}, {"album", &tags.album}, {"title", &tags.title}};
    for (const auto& [key, value] : fields) {
        // Empty values are skipped, so a default mediaTags gives an untagged file. Example: artist
        // "A" and title "T" add -metadata artist=A and -metadata title=T, in the order of fields.
        if (!value->empty()) args.insert(args.end(), {"-metadata", std::string(key) + "=" + *value});
    }
    // The output path goes last, which runFFmpeg relies on for its error text; -y lets it
    // overwrite an existing file.
    args.push_back(file.string());
    runFFmpeg(args);
    return file;
}

}  // namespace testing_support
