// Reading request bodies: the first JSON value of a body and typed members of it.
#include <limits>
#include <sstream>

#include "text/json.h"
#include "text/utf8.h"

namespace text {
namespace {

constexpr std::string_view kEndOfInput = "unexpected end of JSON input";

/// nlohmann's messages start with "[json.exception.parse_error.101] "; the tag means nothing to a
/// client reading a 400 reply.
std::string withoutExceptionTag(const char* what) {
    std::string_view message = what;
    if (message.starts_with('[')) {
        const size_t close = message.find("] ");
        if (close != std::string_view::npos) message.remove_prefix(close + 2);
    }
    return std::string(message);
}

std::string_view kindName(const json& value) {
    switch (value.type()) {
        case json::value_t::object: return "object";
        case json::value_t::array: return "array";
        case json::value_t::string: return "string";
        case json::value_t::boolean: return "bool";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "number";
        default: return "null";
    }
}

std::unexpected<std::string> typeError(const json& value, std::string_view key, std::string_view type) {
    std::string kind(kindName(value));
    // A number refused by a numeric field names its value, so the reason (a fraction, the range)
    // is visible.
    if (value.is_number() && (type == "int64" || type == "float64")) kind += " " + encodeJSON(value);
    return std::unexpected("json: cannot unmarshal " + kind + " into field \"" + std::string(key) +
                           "\" of type " + std::string(type));
}

/// The member `key` of `object`, or null when the object has no such member (or is null itself).
/// Fails when `object` is neither an object nor null.
std::expected<const json*, std::string> findMember(const json& object, std::string_view key) {
    if (object.is_null()) return nullptr;
    if (!object.is_object()) {
        return std::unexpected("json: cannot unmarshal " + std::string(kindName(object)) + " into object");
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

std::expected<json, std::string> decodeFirstValue(std::string_view body) {
    // Invalid UTF-8 is read as U+FFFD rather than rejected, as clients have always been allowed to
    // send it; nlohmann would refuse the whole body.
    std::istringstream in(toValidUTF8(body));
    const size_t size = static_cast<size_t>(in.view().size());
    json value;
    try {
        // The stream extractor parses one value and stops, unlike json::parse, which demands that
        // nothing but white space follows it.
        in >> value;
    } catch (const json::parse_error& e) {
        // A parser that read past the last byte ran out of input: the body was empty or cut short.
        if (e.byte > size) return std::unexpected(std::string(kEndOfInput));
        return std::unexpected(withoutExceptionTag(e.what()));
    }
    return value;
}

std::expected<void, std::string> readMember(const json& object, std::string_view key, std::string& out) {
    const auto member = findMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return {};
    if (!(*member)->is_string()) return typeError(**member, key, "string");
    out = (*member)->get<std::string>();
    return {};
}

std::expected<void, std::string> readMember(const json& object, std::string_view key, bool& out) {
    const auto member = findMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return {};
    if (!(*member)->is_boolean()) return typeError(**member, key, "bool");
    out = (*member)->get<bool>();
    return {};
}

std::expected<void, std::string> readMember(const json& object, std::string_view key, int64_t& out) {
    const auto member = findMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return {};
    const json& value = **member;
    // The parser keeps a literal with a fraction or exponent as a float, so any float here was not
    // written as an integer; unsigned values above the signed range do not fit either.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<int64_t>();
        return {};
    }
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(value.get<uint64_t>());
        return {};
    }
    return typeError(value, key, "int64");
}

std::expected<void, std::string> readMember(const json& object, std::string_view key, double& out) {
    const auto member = findMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return {};
    if (!(*member)->is_number()) return typeError(**member, key, "float64");
    out = (*member)->get<double>();
    return {};
}

std::expected<void, std::string> readMember(const json& object, std::string_view key,
                                            std::vector<std::string>& out) {
    const auto member = findMember(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr) return {};
    const json& value = **member;
    if (!value.is_array()) return typeError(value, key, "[]string");
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const json& element : value) {
        if (element.is_null()) {
            items.emplace_back();
            continue;
        }
        if (!element.is_string()) return typeError(element, key, "string");
        items.push_back(element.get<std::string>());
    }
    out = std::move(items);
    return {};
}

}  // namespace text
