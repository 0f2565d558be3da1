// The request router: method plus path pattern, written by hand because its matching rules are
// part of the API's contract.
//
// Patterns are "METHOD /path" (or "/path" for every method). A segment "{name}" matches exactly one
// non-empty path segment, read back with request::pathValue("name"); a pattern ending in "/" matches
// every path below it. Literal segments win over wildcards, wildcards over folder patterns, so the
// most specific pattern wins. GET routes also answer HEAD. A path that only other methods' routes
// match answers 405 with "Allow"; a path not in clean form, or a folder pattern's path without its
// trailing slash, is redirected (301).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace http {

using handlerFunc = std::function<void(response&, request&)>;

class router {
public:
    router();
    ~router();
    router(router&&) noexcept;
    router& operator=(router&&) noexcept;

    /// Registers a handler; a later registration of the same pattern replaces the earlier one.
    void handle(std::string_view pattern, handlerFunc handler);
    /// Dispatches one request: redirects, 405, 404 or the matching handler.
    void serve(response& w, request& r) const;

    /// The methods whose routes match `path` (HEAD added where GET matches), sorted.
    std::vector<std::string> allowedMethods(std::string_view path) const;

private:
    struct node;
    struct match;
    match find(std::string_view method, std::string_view path) const;

    std::map<std::string, std::unique_ptr<node>, std::less<>> methods_;
};

/// The clean form of a URL path: rooted, no doubled slashes, no "." or ".." segments, with a
/// trailing slash kept.
std::string cleanPath(std::string_view path);

}  // namespace http
