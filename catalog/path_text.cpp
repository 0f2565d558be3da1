// Path texts as the catalogue stores them.
#include "catalog/path_text.h"

namespace catalog {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::vector<std::string_view> pathPiecesBelowMount(std::string_view path, std::string_view mount) {
    // The prefix test is byte for byte, so mount "/media/a" also strips "/media/ab/x", leaving
    // pieces "b" and "x".
    if (path.starts_with(mount)) path.remove_prefix(mount.size());
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The loop runs one past the end so the last piece is pushed; empty pieces from doubled or
    // trailing separators are skipped, so "a//b/" gives "a" and "b".
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        if (i > start) pieces.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}

std::string_view fileBaseName(std::string_view path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view withoutExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return name;
    // A dot inside a folder name is not an extension: "v1.2/file" is returned whole.
    if (name.find_first_of("/\\", dot) != std::string_view::npos) return name;
    return name.substr(0, dot);
}

}  // namespace catalog
