// The server's JSON conventions: one compact encoding that clients read byte for byte, key-value
// tables with sorted keys, lenient reading of request bodies and typed member readers.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace text {

/// A JSON value whose objects keep their members in insertion order, so a record built member by
/// member is written in declaration order.
using json = nlohmann::ordered_json;

/// Writes `value` as one compact JSON document (no spaces, no trailing line feed).
///
/// Strings: '<', '>', '&', U+2028 and U+2029 are written as \u escapes so replies can be embedded in
/// HTML and script; '"', '\\', \n, \r, \t get their short escapes and other control characters
/// \u00xx; every invalid UTF-8 byte becomes U+FFFD; all other characters are written as they are.
/// Numbers: integers in decimal; floating-point numbers in the shortest form that reads back to the
/// same value, plain decimal when 1e-6 <= |x| < 1e21 (or x is zero), otherwise with an exponent such
/// as 1e+21 or 1.5e-7. NaN and infinities have no JSON form and are written as null; no caller
/// produces them.
std::string encodeJSON(const json& value);

/// Builds a key-value table: an object whose keys are in ascending byte order whatever the order of
/// `members`. A repeated key keeps its last value.
json table(std::initializer_list<std::pair<std::string, json>> members);

/// Reorders the members of `object` by ascending byte order of their keys (top level only: nested
/// records keep their own order). Does nothing to a value that is not an object.
void sortKeys(json& object);

/// Reads the first JSON value of `body`. White space may precede it; whatever follows the first
/// complete value is ignored, even when it is not JSON. Empty or truncated input gives
/// "unexpected end of JSON input"; other malformed input gives the parser's message.
std::expected<json, std::string> decodeFirstValue(std::string_view body);

/// Typed member readers for request bodies. A missing or null member leaves `out` unchanged and
/// succeeds; a member of another JSON type fails with a text such as
/// `json: cannot unmarshal number into field "name" of type string`, which callers treat like a
/// malformed body. A null `object` has no members; any other non-object fails.
std::expected<void, std::string> readMember(const json& object, std::string_view key, std::string& out);
/// Reads a boolean member; see the string overload for the rules.
std::expected<void, std::string> readMember(const json& object, std::string_view key, bool& out);
/// Reads an integer member: a number written with a fraction or exponent (1.5, 2.0, 1e3), or one
/// outside the range of int64_t, fails.
std::expected<void, std::string> readMember(const json& object, std::string_view key, int64_t& out);
/// Reads a number member; integers are converted.
std::expected<void, std::string> readMember(const json& object, std::string_view key, double& out);
/// Reads an array of strings; a null element becomes an empty string, any other non-string fails.
std::expected<void, std::string> readMember(const json& object, std::string_view key,
                                            std::vector<std::string>& out);

}  // namespace text
