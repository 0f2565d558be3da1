// The reply conventions every handler follows: JSON successes and plain-text failures.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "text/json.h"

namespace http {

/// Status 200 (unless already set), "Content-Type: application/json", the value encoded with the
/// server's JSON conventions and a final line feed. A failed write is ignored.
void writeJSON(response& w, const text::json& value);

/// The error reply: the status, the message and a line feed as plain text
/// ("text/plain; charset=utf-8", "X-Content-Type-Options: nosniff").
void writeError(response& w, unsigned status, std::string_view message);

/// The common answer for paths nothing serves and ids without a row: 404 "404 page not found".
void writeNotFound(response& w);

/// Text made safe to place inside HTML: & < > " ' escaped.
std::string htmlEscape(std::string_view s);

/// Redirects to `location` (a path, or a path with query) with `status`; GET and HEAD also get a
/// short HTML body naming the new address.
void redirect(response& w, const request& r, std::string_view location, unsigned status);

}  // namespace http
