// Base64 without padding, in the standard and the URL-safe alphabet: the text form of sealed
// setting values and of remote device tokens.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace settings {

enum class base64Alphabet {
    standard,  ///< A-Z a-z 0-9 + /
    urlSafe,   ///< A-Z a-z 0-9 - _
};

/// The base64 text of `bytes`, never padded with '='.
std::string encodeBase64Raw(std::string_view bytes, base64Alphabet alphabet = base64Alphabet::standard);

/// Decodes unpadded base64. Line breaks (CR, LF) are skipped; any other character outside the
/// alphabet, '=' included, and a dangling final character fail with
/// "illegal base64 data at input byte N" (N counting from 0).
std::expected<std::string, std::string> decodeBase64Raw(std::string_view text,
                                                        base64Alphabet alphabet = base64Alphabet::standard);

}  // namespace settings
