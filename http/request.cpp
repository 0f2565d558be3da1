/*
 * Accessors over the fields the connection and router fill in: path values from the route match,
 * query parameters parsed on each call, headers, and a body fetched once through bodyReader and
 * cached.
 */
#include "http/request.h"

#include <boost/url/parse_query.hpp>

namespace http {

std::string request::pathValue(std::string_view name) const {
    for (const auto& [key, value] : pathValues) {
        if (key == name) return value;
    }
    return {};
}

std::optional<std::string> request::queryValue(std::string_view key) const {
    // The query is parsed afresh on every call; a query that fails to parse reads as if the
    // parameter were absent.
    auto parsed = boost::urls::parse_query(rawQuery);
    if (!parsed) return std::nullopt;
    // '+' decodes to a space, as in form-encoded queries, for both keys and values.
    boost::urls::encoding_opts plusIsSpace(true, false, false);
    for (auto param : *parsed) {
        if (param.key.decode(plusIsSpace) != key) continue;
        // A key with no '=' ("?a") yields an empty string, not nullopt.
        return param.has_value ? param.value.decode(plusIsSpace) : std::string();
    }
    return std::nullopt;
}

std::string request::header(bhttp::field name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
}

std::string request::header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
}

std::expected<std::string, bodyError> request::readBody(std::size_t limit) const {
    if (!body_) {
        // The first call's limit goes to bodyReader and its result is cached; with no reader
        // installed the body is empty.
        body_ = bodyReader ? bodyReader(limit) : std::expected<std::string, bodyError>(std::string());
    }
    // Later calls recheck the cached body against their own limit, so a smaller limit can still
    // give tooLarge.
    if (body_->has_value() && (*body_)->size() > limit) return std::unexpected(bodyError::tooLarge);
    return *body_;
}

}  // namespace http
