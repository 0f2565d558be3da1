// Reading a JSON request body through a size limit, for the settings and device endpoints.
#pragma once

#include <cstddef>
#include <optional>

#include "http/request.h"
#include "text/json.h"

namespace remote {

/// The first JSON value of the body, or nullopt when the body cannot be read, is longer than
/// `limit` bytes or is not JSON; each endpoint answers all of these with its own 400 message.
std::optional<text::json> decodeBody(const http::request& r, std::size_t limit);

}  // namespace remote
