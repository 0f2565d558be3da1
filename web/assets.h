// The files the server carries inside its binary: the asset tree served under "/ui-assets/" and the
// web console document served at "/".
#pragma once

#include <span>
#include <string_view>

namespace web {

/// One embedded file: its path inside the asset tree and its bytes, both alive for the whole process.
struct embeddedFile {
    std::string_view path;
    std::string_view data;
};

/// The asset tree, sorted by path in ascending byte order. Paths are relative, without a leading slash
/// ("assets/ui-icons/tv.svg"); folders exist only as the prefixes of these paths.
std::span<const embeddedFile> uiAssets();

/// The web console: one self-contained HTML document that begins with "<!DOCTYPE html>".
std::string_view consolePage();

}  // namespace web
