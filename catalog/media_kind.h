// Which files belong in the catalogue: classification by file extension alone.
#pragma once

#include <string>
#include <string_view>

namespace catalog {

/// The extension of a path: the text from its last "." to the end, provided no "/" or "\" follows
/// that "."; empty when there is none. "show.part1.ts" gives ".ts", "file." gives ".".
std::string_view extensionOf(std::string_view path);

/// A file name without its extension (as extensionOf finds it): "Film.2020.mkv" gives "Film.2020".
std::string_view nameWithoutExtension(std::string_view name);

/// "video" for .mp4 .mkv .avi .mov .m4v .webm .ts, "music" for .mp3 .flac .aac .m4a .wav .ogg
/// .opus (compared in lower case), and the empty text for anything else, which is not media.
std::string mediaKind(std::string_view path);

}  // namespace catalog
