// Tiny real media files for tests: about a second of test picture and tone, made with ffmpeg in
// any container the catalogue knows, with artist, album artist, album and title tags.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

/// The tags written into a fixture; empty ones are left out.
struct mediaTags {
    std::string artist;
    std::string albumArtist;
    std::string album;
    std::string title;
};

/// Whether ffmpeg and ffprobe are on the search path; media tests skip without them.
bool mediaToolsFound();

/// Writes a small real media file at `file` (parent folders created), its format chosen by the
/// extension: video .mkv .mp4 .m4v .mov .avi .webm .ts (H.264/AAC, MPEG-4/MP3 in .avi, VP9/Opus in
/// .webm) or audio .mp3 .flac .m4a .aac .ogg .opus .wav. Each format is encoded once per test
/// program; every file after that is a stream copy with its own tags, so fixtures cost a few
/// milliseconds each. Throws std::runtime_error when ffmpeg fails or the extension is unknown.
std::filesystem::path makeMediaFile(const std::filesystem::path& file, const mediaTags& tags = {});

}  // namespace testing_support
