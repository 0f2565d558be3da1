/*
 * Fills a request's escaped path, decoded path and raw query from its target, using Boost.URL.
 */
#include "http/target.h"

#include <boost/url/parse.hpp>

namespace http {

bool splitTarget(request& r) {
    boost::core::string_view target = r.target;
    // For example, "/a%20b?x=1" gives rawPath "/a%20b", path "/a b" and rawQuery "x=1". An
    // absolute URI without a path gets "/".
    auto parsed = target.starts_with('/') ? boost::urls::parse_origin_form(target)
                                          : boost::urls::parse_absolute_uri(target);
    if (!parsed) return false;
    r.rawPath = std::string(parsed->encoded_path());
    if (r.rawPath.empty()) r.rawPath = "/";
    r.path = parsed->path();
    if (r.path.empty()) r.path = "/";
    r.rawQuery = parsed->has_query() ? std::string(parsed->encoded_query()) : std::string();
    return true;
}

}  // namespace http
