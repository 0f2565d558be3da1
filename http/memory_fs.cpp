// The in-memory file tree (files keyed by their path, folders derived from the paths once at
// construction so that lookups never walk the tree) and serveMemoryFS, its static-file server.
// The redirects and the listing format follow the conventional static file server by hand; no
// library offers them over an in-memory tree.
#include "http/memory_fs.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>

#include "http/file_responder.h"
#include "http/reply.h"
#include "http/router.h"


namespace http {
namespace {

// The non-empty segments of a path.
std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> segments;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto segment = path.substr(0, slash);
        if (!segment.empty()) segments.emplace_back(segment);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

// The last segment of a path, ignoring trailing slashes.
std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// A name as a relative URL path: '?', '#', '%' and the like escaped so they stay part of the path,
// and "./" in front when a colon would otherwise make the first segment read as a scheme.
std::string escapeHref(std::string_view name) {
    static constexpr auto kPathChars = boost::urls::unreserved_chars + "$&+,/:;=@";
    std::string href = boost::urls::encode(name, kPathChars);
    auto firstSegment = std::string_view(href).substr(0, href.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) href.insert(0, "./");
    return href;
}

// Redirects relative to the request's own path, keeping its query.
void localRedirect(response& w, const request& r, std::string location) {
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    w.header().set(bhttp::field::location, location);
    w.writeHeader(301);
}

void writeListing(response& w, std::span<const memoryEntry> entries) {
    w.header().set(bhttp::field::content_type, "text/html; charset=utf-8");
    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& entry : entries) {
        std::string name = entry.name + (entry.isFolder ? "/" : "");
        body += "<a href=\"" + escapeHref(name) + "\">" + htmlEscape(name) + "</a>\n";
    }
    body += "</pre>\n";
    w.write(body);
}

std::string_view trimSlashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

}  // namespace

memoryFS::memoryFS() { folders_[""]; }

memoryFS::memoryFS(const std::vector<std::pair<std::string, std::string>>& files) : memoryFS() {
    for (const auto& [path, bytes] : files) add(path, bytes);
}

void memoryFS::add(std::string_view path, std::string_view bytes) {
    auto segments = segmentsOf(path);
    if (segments.empty()) return;
    // Each listing is kept sorted as entries arrive, so lookups hand it out as it is.
    auto addEntry = [this](const std::string& folder, const std::string& name, bool isFolder) {
        auto& listing = folders_[folder];
        auto at = std::ranges::lower_bound(listing, name, {}, &memoryEntry::name);
        if (at != listing.end() && at->name == name) {
            at->isFolder = at->isFolder || isFolder;
        } else {
            listing.insert(at, memoryEntry{name, isFolder});
        }
    };
    std::string folder;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        std::string child = folder.empty() ? segments[i] : folder + "/" + segments[i];
        files_.erase(child);
        addEntry(folder, segments[i], true);
        folders_[child];
        folder = std::move(child);
    }
    std::string full = folder.empty() ? segments.back() : folder + "/" + segments.back();
    if (folders_.contains(full)) return;
    addEntry(folder, segments.back(), false);
    files_[full] = std::string(bytes);
}

std::optional<memoryNode> memoryFS::find(std::string_view path) const {
    path = trimSlashes(path);
    if (auto folder = folders_.find(path); folder != folders_.end()) {
        return memoryNode{.isFolder = true, .content = {}, .entries = folder->second};
    }
    if (auto file = files_.find(path); file != files_.end()) {
        return memoryNode{.isFolder = false, .content = file->second, .entries = {}};
    }
    return std::nullopt;
}

void serveMemoryFS(response& w, const request& r, const memoryFS& fs, std::string_view path) {
    // Redirect decisions look at the path as requested, lookups at its clean form.
    std::string requested = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    if (requested.ends_with("/index.html")) return localRedirect(w, r, "./");

    auto node = fs.find(cleanPath(requested));  // a trailing slash is ignored by find
    if (!node) return writeNotFound(w);
    if (node->isFolder) {
        if (!requested.ends_with('/')) return localRedirect(w, r, std::string(baseName(requested)) + "/");
        return writeListing(w, node->entries);
    }
    if (requested.ends_with('/')) return localRedirect(w, r, "../" + std::string(baseName(requested)));
    serveContent(w, r, baseName(requested), std::nullopt, node->content);
}

}  // namespace http
