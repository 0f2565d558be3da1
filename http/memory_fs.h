// A read-only file tree held in memory: the embedded asset tree of the web console.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

/// One entry of a folder listing.
struct memoryEntry {
    std::string name;
    bool isFolder = false;
};

/// What a path names: a file with its bytes, or a folder with its direct entries sorted by name.
/// Views into the tree; valid while the tree lives.
struct memoryNode {
    bool isFolder = false;
    std::string_view content;
    std::span<const memoryEntry> entries;
};

/// Files given by relative path ("assets/ui-icons/tv.svg"); every folder on the way to a file
/// exists implicitly, and the root folder always exists. The tree keeps its own copy of the bytes.
class memoryFS {
public:
    /// An empty tree: only the root folder.
    memoryFS();
    /// Builds the tree from (relative path, bytes) pairs, as add() does for each.
    explicit memoryFS(const std::vector<std::pair<std::string, std::string>>& files);

    /// Adds one file. Empty segments in the path are ignored; a name that is (or becomes) the
    /// folder of another file is a folder only, and a repeated path keeps the last bytes given.
    void add(std::string_view path, std::string_view bytes);

    /// Looks up a clean path ("/assets/ui-icons", "/" for the root; a leading or trailing slash is
    /// optional); nullopt when nothing lives there.
    std::optional<memoryNode> find(std::string_view path) const;

private:
    std::map<std::string, std::string, std::less<>> files_;                 // path without slashes at the ends
    std::map<std::string, std::vector<memoryEntry>, std::less<>> folders_;  // "" is the root
};

}  // namespace http
