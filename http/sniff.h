// Content-type detection for bodies whose type nobody declared (the WHATWG MIME sniffing rules).
#pragma once

#include <string>
#include <string_view>

namespace http {

/// Bytes of a body that detection looks at.
inline constexpr std::size_t kSniffLength = 512;

/// The media type of content that starts with `data` (at most the first 512 bytes are looked at);
/// "application/octet-stream" when nothing matches, "text/plain; charset=utf-8" for text.
std::string detectContentType(std::string_view data);

}  // namespace http
