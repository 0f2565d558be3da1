// Request bodies through a size limit, decoded as JSON.
#include "remote/request_body.h"

namespace remote {

std::optional<text::json> decodeBody(const http::request& r, std::size_t limit) {
    auto body = r.readBody(limit);
    if (!body) return std::nullopt;
    auto value = text::decodeFirstValue(*body);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace remote
