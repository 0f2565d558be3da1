// JSON encoding and sorted key-value tables (reading lives in json_read.cpp).
#include "text/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/utf8.h"

namespace text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void appendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': out += "\\u003c"; break;
                case '>': out += "\\u003e"; break;
                case '&': out += "\\u0026"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out.push_back(kHex[c >> 4]);
                        out.push_back(kHex[c & 0xF]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        const size_t length = utf8SequenceLength(s, i);
        if (length == 0) {
            // Only the single bad byte is replaced and skipped, so each following byte gets its
            // own check. Two invalid bytes in a row give two U+FFFD.
            out += kReplacement;
            ++i;
            continue;
        }
        // U+2028 and U+2029 end a line in JavaScript source, so they are escaped like '<'.
        const std::string_view sequence = s.substr(i, length);
        if (sequence == "\xE2\x80\xA8") {
            out += "\\u2028";
        } else if (sequence == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else {
            out += sequence;
        }
        i += length;
    }
    out.push_back('"');
}

/// Drops leading zeros from the exponent that std::to_chars writes ("1e-07" -> "1e-7").
void trimExponent(std::string& number) {
    const size_t e = number.find('e');
    // Returns when there is no exponent, or nothing follows the character after 'e'.
    if (e == std::string::npos || e + 2 >= number.size()) return;
    const size_t digits = e + 2;  // after 'e' and the sign
    size_t firstNonZero = digits;
    while (firstNonZero + 1 < number.size() && number[firstNonZero] == '0') ++firstNonZero;
    number.erase(digits, firstNonZero - digits);
}

void appendDouble(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    char buffer[64];
    const double magnitude = std::fabs(x);
    // Zero has no magnitude to place in the range, so it is written in plain form. 1e21 is the
    // first value written with an exponent, as "1e+21".
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    // Given a format but no precision, to_chars writes the fewest digits that read back to `x` in
    // that format.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, format);
    // `result.ptr` marks the end of the written characters; to_chars adds no terminating NUL.
    std::string number(buffer, result.ptr);
    if (!plain) {
        // Scientific form always carries a sign; to_chars writes it already, only the zeros go.
        trimExponent(number);
    }
    out += number;
}

// Works recursively, depth first. Object members are written in the order the ordered_json stores
// them, so encoding never sorts; sorted keys come only from table or sortKeys.
void appendValue(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                appendString(out, key);
                out.push_back(':');
                appendValue(out, member);
            }
            out.push_back('}');
            return;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                appendValue(out, element);
            }
            out.push_back(']');
            return;
        }
        case json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
        case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        // Signed and unsigned integers each use their own std::to_string overload, so every 64-bit
        // value is written exactly, without passing through double.
        case json::value_t::number_integer: out += std::to_string(value.get<int64_t>()); return;
        case json::value_t::number_unsigned: out += std::to_string(value.get<uint64_t>()); return;
        case json::value_t::number_float: appendDouble(out, value.get<double>()); return;
        default: out += "null"; return;  // null, and the binary and discarded kinds JSON text lacks
    }
}

}  // namespace

std::string encodeJSON(const json& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

// object[key] = value overwrites a repeated key in place, so the key keeps its first position and
// its last value. Sorting then fixes the order: {"b",1},{"a",2},{"b",3} gives {"a":2,"b":3}.
json table(std::initializer_list<std::pair<std::string, json>> members) {
    json object = json::object();
    for (const auto& [key, value] : members) object[key] = value;
    sortKeys(object);
    return object;
}

// std::string's < compares characters as unsigned bytes, which is what gives ascending byte order.
// Stability has no effect, because an object's keys are unique.
void sortKeys(json& object) {
    if (!object.is_object()) return;
    std::vector<std::pair<std::string, json>> members;
    members.reserve(object.size());
    for (auto& [key, value] : object.get_ref<json::object_t&>()) members.emplace_back(key, std::move(value));
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Keys are already unique, so append to the underlying vector instead of the map's
    // insert, which searches linearly for each key.
    json::object_t sorted;
    // The static_cast works only because object_t derives from its Container vector. Appending
    // there skips the per-key search, and the sort above keeps the keys unique.
    auto& storage = static_cast<json::object_t::Container&>(sorted);
    storage.reserve(members.size());
    for (auto& [key, value] : members) storage.emplace_back(std::move(key), std::move(value));
    object = json(std::move(sorted));
}

}  // namespace text
