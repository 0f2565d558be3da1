// Media classification by extension.
#include "catalog/media_kind.h"

#include <array>
#include <cctype>
#include <utility>

namespace catalog {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKinds{{
    {".mp4", "video"}, {".mkv", "video"}, {".avi", "video"}, {".mov", "video"}, {".m4v", "video"},
    {".webm", "video"}, {".ts", "video"}, {".mp3", "music"}, {".flac", "music"}, {".aac", "music"},
    {".m4a", "music"}, {".wav", "music"}, {".ogg", "music"}, {".opus", "music"},
}};

}  // namespace

std::string_view extensionOf(std::string_view path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    // A separator after the last dot means the dot belongs to a folder name.
    if (path.find_first_of("/\\", dot) != std::string_view::npos) return {};
    return path.substr(dot);
}

std::string_view nameWithoutExtension(std::string_view name) {
    return name.substr(0, name.size() - extensionOf(name).size());
}

std::string mediaKind(std::string_view path) {
    std::string extension(extensionOf(path));
    // Extensions are ASCII; a byte above 0x7F never matches the table whatever its case.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, kind] : kKinds) {
        if (extension == known) return std::string(kind);
    }
    return {};
}

}  // namespace catalog
