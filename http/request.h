// One incoming HTTP request as handlers see it: method, paths, query, headers, the body on demand,
// the client's address, the route's path values and the cancel handle that fires when the client
// goes away.
#pragma once

#include <boost/beast/http/fields.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace http {

namespace bhttp = boost::beast::http;

/// Why a request body could not be read.
enum class bodyError { tooLarge, readFailed };

class request {
public:
    std::string method;    ///< "GET", "HEAD", ...
    std::string target;    ///< the request-target exactly as sent
    std::string path;      ///< percent-decoded path, always starting with "/"
    std::string rawPath;   ///< the path still escaped, as sent
    std::string rawQuery;  ///< text after '?', without it
    unsigned version = 11; ///< 10 for HTTP/1.0, 11 for HTTP/1.1
    bhttp::fields headers;
    std::string remoteAddr;  ///< "ip:port" of the peer
    platform::cancelToken cancel;
    std::string pattern;  ///< the route pattern that matched, set by the router
    std::vector<std::pair<std::string, std::string>> pathValues;

    /// Value of a `{name}` segment of the matched route, or "" when there is none.
    std::string pathValue(std::string_view name) const;
    /// First value of a query parameter, decoded; nullopt when the parameter is absent.
    std::optional<std::string> queryValue(std::string_view key) const;
    /// The header's value, or "" when absent.
    std::string header(bhttp::field name) const;
    std::string header(std::string_view name) const;

    /// Reads the whole body, failing with tooLarge when it is longer than `limit` bytes.
    /// The body is read from the connection on the first call; later calls give the same result.
    std::expected<std::string, bodyError> readBody(std::size_t limit) const;

    /// Installed by the connection that received the request.
    std::function<std::expected<std::string, bodyError>(std::size_t)> bodyReader;

private:
    mutable std::optional<std::expected<std::string, bodyError>> body_;
};

}  // namespace http
