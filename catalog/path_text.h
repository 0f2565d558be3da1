// Path texts as the catalogue stores them: pieces below a source's mount, file names and
// extensions. Paths may use "/" or "\" (share paths are stored in Windows form), so both separate.
#pragma once

#include <string_view>
#include <vector>

namespace catalog {

/// The non-empty pieces (folders, then the file name) of `path` below `mount`, split at every "/"
/// and "\". The mount is removed only when the path begins with it byte for byte; otherwise the
/// whole path is split.
std::vector<std::string_view> pathPiecesBelowMount(std::string_view path, std::string_view mount);

/// The last element of a path: the text after its last "/" or "\".
std::string_view fileBaseName(std::string_view path);

/// `name` without its extension: the text from the last "." to the end is removed, provided no "/"
/// or "\" follows that ".".
std::string_view withoutExtension(std::string_view name);

}  // namespace catalog
