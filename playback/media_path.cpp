// Catalogue ids to servable paths: the root guard of direct play and transcodes.
#include "playback/media_path.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "catalog/file_access.h"
#include "catalog/scan.h"

namespace playback {

std::optional<int64_t> parseMediaID(std::string_view text) {
    // from_chars takes a leading '-' but not '+'; a '+' followed by another sign is still invalid.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // So "+-5" is refused while "+5" gives 5. An empty text or a lone "+" fails in from_chars.
        if (text.starts_with('-')) return std::nullopt;
    }
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing bytes, spaces and values beyond the int64 range all give nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::expected<std::string, std::string> absolutePath(std::string_view path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error) return std::unexpected("abs " + std::string(path) + ": " + error.message());
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool insideRoot(std::string_view file, std::string_view root) {
    if (root.empty()) return false;
    if (file == root) return true;
    if (root.back() == '/') return file.starts_with(root);
    // The byte after the prefix must be '/'. With root "/media/films", "/media/films/x" is inside
    // but "/media/films2/x" is not.
    return file.size() > root.size() && file.starts_with(root) && file[root.size()] == '/';
}

std::expected<std::string, std::string> pathFor(server::server& s, std::string_view id) {
    auto mediaID = parseMediaID(id);
    if (!mediaID) return std::unexpected("invalid media id");

    std::optional<std::string> stored;
    auto read = s.db->forEach("SELECT path FROM media WHERE id=?",
                              [&](const db::statement& row) {
                                  stored = row.columnText(0);
                                  return false;  // the first row is the only one
                              },
                              *mediaID);
    // A database failure passes its own error text through.
    if (!read) return std::unexpected(read.error());
    if (!stored) return std::unexpected("media not found");

    // Share paths ("//host/share/...") are already absolute; cleaning would fold their "//".
    auto cleaned = [](std::string_view path) -> std::expected<std::string, std::string> {
        if (catalog::isSharePath(path)) return std::string(path);
        return absolutePath(path);
    };
    auto file = cleaned(*stored);
    if (!file) return std::unexpected(file.error());
    for (const std::string& root : catalog::scanRoots(s)) {
        auto absoluteRoot = cleaned(root);
        // A root that cannot be made absolute is skipped, and the first root holding the file ends
        // the search.
        if (absoluteRoot && insideRoot(*file, *absoluteRoot)) return *file;
    }
    // Reached when no root holds the file, including when there are no roots at all.
    return std::unexpected("media outside library");
}

}  // namespace playback
