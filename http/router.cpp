/*
 * Routes requests through one pattern tree per method key, "" holding patterns without a method.
 * handle splits a pattern into segments and walks or grows literal, wildcard and folder children,
 * marking the last node as a leaf with its pattern, wildcard names and handler. serve cleans the
 * path, matches it with find (the request's method, then GET for HEAD, then the method-less tree),
 * and then redirects, answers 404 or 405 through allowedMethods, or copies wildcard values into
 * the request and calls the handler.
 */
#include "http/router.h"

#include <algorithm>
#include <optional>
#include <set>

#include <boost/url/pct_string_view.hpp>

#include "http/reply.h"

namespace http {

// One position in a pattern. A leaf carries the pattern that ends there.
struct router::node {
    // std::less<> lets lookups use a string_view key without building a string.
    std::map<std::string, std::unique_ptr<node>, std::less<>> literals;
    std::unique_ptr<node> single;      // "{name}" at this position
    // Reaching this child matches whatever path remains; it is never walked further.
    std::unique_ptr<node> folder;      // the rest of a pattern ending in "/"
    // In pattern order; serve pairs them with the captured values by position.
    std::vector<std::string> names;    // wildcard names of the pattern ending here
    std::string pattern;
    handlerFunc handler;
    bool leaf = false;
};

struct router::match {
    const node* leaf = nullptr;
    std::vector<std::string> values;
};

namespace {

std::string unescape(std::string_view segment) {
    // "a%20b" becomes "a b", while "a%zz" stays as sent.
    if (segment.find('%') == std::string_view::npos) return std::string(segment);
    auto checked = boost::urls::make_pct_string_view(segment);
    if (!checked) return std::string(segment);  // malformed escapes stay as they came
    return checked->decode();
}

// Splits "/a/b" into ("a", "/b"); the path "/" itself is the segment "/" (a trailing slash).
std::pair<std::string, std::string_view> firstSegment(std::string_view path) {
    // The "/" segment is refused by wildcards, so a trailing slash can only end at a folder child.
    if (path == "/") return {"/", ""};
    path.remove_prefix(1);
    std::size_t end = std::min(path.find('/'), path.size());
    return {unescape(path.substr(0, end)), path.substr(end)};
}

using nodePtr = const void*;

// Literal segments are tried first, then a one-segment wildcard, then a folder pattern, which gives
// the most specific pattern without ranking them.
template <class Node>
const Node* matchPath(const Node* n, std::string_view path, std::vector<std::string>& values) {
    if (!n) return nullptr;
    if (path.empty()) return n->leaf ? n : nullptr;
    auto [segment, rest] = firstSegment(path);
    if (auto it = n->literals.find(segment); it != n->literals.end()) {
        // Captures are truncated on backtrack, so a failed branch leaves no stale values.
        std::size_t mark = values.size();
        if (auto found = matchPath(it->second.get(), rest, values)) return found;
        values.resize(mark);
    }
    // For "/items/{id}", "/items/7" captures "7", while "/items/" yields the "/" segment and falls
    // through.
    if (segment != "/" && n->single) {
        std::size_t mark = values.size();
        values.push_back(segment);
        if (auto found = matchPath(n->single.get(), rest, values)) return found;
        values.resize(mark);
    }
    // Deeper calls try their own folder first, so the deepest folder pattern along the path wins.
    if (n->folder) return n->folder.get();
    return nullptr;
}

// A folder pattern matched exactly when it adds nothing beyond the path ("/a/" for "/a/").
template <class Node>
bool exactMatch(const Node* leaf, std::string_view path, std::size_t patternSegments, bool isFolder) {
    // Pattern "/a/" has two slashes: path "/a/" is exact, while "/a/b" (no trailing slash) and
    // "/a/b/" (three slashes) are not.
    if (!leaf) return false;
    if (!isFolder) return true;
    if (!path.empty() && path.back() != '/') return false;
    return patternSegments == static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

std::size_t segmentCount(std::string_view pattern) {
    return static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '/'));
}

std::string joinMethods(const std::vector<std::string>& methods) {
    std::string out;
    for (const auto& m : methods) {
        if (!out.empty()) out += ", ";
        out += m;
    }
    return out;
}

}  // namespace

router::router() = default;
router::~router() = default;
router::router(router&&) noexcept = default;
router& router::operator=(router&&) noexcept = default;

void router::handle(std::string_view pattern, handlerFunc handler) {
    std::string method;
    std::string_view path = pattern;
    // A pattern without a space goes under method "", tried for every method.
    if (auto space = pattern.find(' '); space != std::string_view::npos) {
        method = std::string(pattern.substr(0, space));
        path = pattern.substr(space + 1);
    }
    auto& root = methods_[method];
    if (!root) root = std::make_unique<node>();
    node* n = root.get();
    std::vector<std::string> names;
    std::string_view rest = path;
    while (!rest.empty()) {
        // A trailing "/" ends the pattern in a folder child; "/static/" becomes literal "static",
        // then folder.
        if (rest == "/") {
            if (!n->folder) n->folder = std::make_unique<node>();
            n = n->folder.get();
            break;
        }
        rest.remove_prefix(1);
        std::size_t end = std::min(rest.find('/'), rest.size());
        std::string_view segment = rest.substr(0, end);
        rest = rest.substr(end);
        // Any braced segment shares the one wildcard child, so "/a/{x}" and "/a/{y}" are the same
        // route and the later names replace the earlier.
        if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
            names.emplace_back(segment.substr(1, segment.size() - 2));
            if (!n->single) n->single = std::make_unique<node>();
            n = n->single.get();
        } else {
            auto& child = n->literals[std::string(segment)];
            if (!child) child = std::make_unique<node>();
            n = child.get();
        }
    }
    // Re-registering overwrites these fields, which is how a later handle replaces an earlier one.
    n->leaf = true;
    n->names = std::move(names);
    n->pattern = std::string(pattern);
    n->handler = std::move(handler);
}

router::match router::find(std::string_view method, std::string_view path) const {
    auto tryMethod = [&](std::string_view m) -> std::optional<match> {
        auto it = methods_.find(m);
        if (it == methods_.end()) return std::nullopt;
        match result;
        result.leaf = matchPath(it->second.get(), path, result.values);
        if (!result.leaf) return std::nullopt;
        return result;
    };
    // Exact method first, then GET for HEAD, then the method-less tree, so a specific method's
    // route beats a catch-all one.
    if (auto m = tryMethod(method)) return *m;
    if (method == "HEAD") {
        if (auto m = tryMethod("GET")) return *m;
    }
    if (auto m = tryMethod("")) return *m;
    return {};
}

std::vector<std::string> router::allowedMethods(std::string_view path) const {
    std::set<std::string> found;
    auto collect = [&](std::string_view p) {
        for (const auto& [method, root] : methods_) {
            if (method.empty()) continue;  // a pattern for every method never makes a 405
            std::vector<std::string> ignored;
            if (matchPath(root.get(), p, ignored)) found.insert(method);
        }
    };
    collect(path);
    // Also tries the slash form, so "/a" where only "POST /a/" exists answers 405 with "Allow:
    // POST" rather than 404.
    if (path.empty() || path.back() != '/') collect(std::string(path) + "/");
    if (found.contains("GET")) found.insert("HEAD");
    return {found.begin(), found.end()};
}

void router::serve(response& w, request& r) const {
    // cleanPath never returns an empty string, so the back() calls below are valid.
    std::string path = cleanPath(r.rawPath);
    std::string query = r.rawQuery.empty() ? std::string() : "?" + r.rawQuery;

    auto isFolderLeaf = [](const node* leaf) { return !leaf->pattern.empty() && leaf->pattern.back() == '/'; };
    match found = find(r.method, path);
    bool exact = found.leaf && exactMatch(found.leaf, path, segmentCount(found.leaf->pattern), isFolderLeaf(found.leaf));
    // With "GET /docs/" registered, "/docs?x=1" is redirected to "/docs/?x=1"; this runs first and
    // uses the cleaned path, so one hop covers both corrections.
    if (!exact && path.back() != '/') {
        match withSlash = find(r.method, path + "/");
        if (withSlash.leaf &&
            exactMatch(withSlash.leaf, path + "/", segmentCount(withSlash.leaf->pattern), isFolderLeaf(withSlash.leaf))) {
            redirect(w, r, path + "/" + query, 301);
            return;
        }
    }
    // A raw path like "/a//b/../c" is redirected to its clean form "/a/c".
    if (path != r.rawPath) {
        redirect(w, r, path + query, 301);
        return;
    }
    if (!found.leaf) {
        auto methods = allowedMethods(path);
        if (methods.empty()) {
            writeNotFound(w);
            return;
        }
        w.header().set(bhttp::field::allow, joinMethods(methods));
        writeError(w, 405, "Method Not Allowed");
        return;
    }
    r.pattern = found.leaf->pattern;
    r.pathValues.clear();
    // Bounded by both lists, so a count mismatch drops the extra entries instead of reading past
    // either.
    for (std::size_t i = 0; i < found.leaf->names.size() && i < found.values.size(); ++i) {
        r.pathValues.emplace_back(found.leaf->names[i], found.values[i]);
    }
    found.leaf->handler(w, r);
}

// "a/./b/" becomes "/a/b/"; ".." at the root is dropped, so "/.." gives "/".
std::string cleanPath(std::string_view p) {
    if (p.empty()) return "/";
    std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
    std::vector<std::string_view> parts;
    std::string_view rest = rooted;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) out.append("/").append(part);
    if (out.empty()) out = "/";
    if (rooted.back() == '/' && out != "/") out += '/';
    return out;
}

}  // namespace http
