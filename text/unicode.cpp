// Unicode-aware text helpers on top of utf8proc's character database.
#include "text/unicode.h"

#include <utf8proc.h>

#include "text/utf8.h"

namespace text {
namespace {

utf8proc_category_t categoryOf(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool cutsetHas(std::string_view cutset, char32_t c) {
    for (size_t i = 0; i < cutset.size();) {
        const codePoint cp = decodeAt(cutset, i);
        if (cp.valid && cp.value == c) return true;
        i += cp.length;
    }
    return false;
}

/// Trims the code points for which `drop` holds from both ends. Invalid bytes are never dropped.
template <class Drop>
std::string_view trimWhere(std::string_view s, Drop drop) {
    size_t begin = 0;
    while (begin < s.size()) {
        const codePoint cp = decodeAt(s, begin);
        if (!cp.valid || !drop(cp.value)) break;
        begin += cp.length;
    }
    // Walk forward from the new start, remembering where the last kept code point ends: UTF-8
    // cannot be decoded backwards safely when invalid bytes may be present.
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        const codePoint cp = decodeAt(s, i);
        i += cp.length;
        if (!cp.valid || !drop(cp.value)) end = i;
    }
    return s.substr(begin, end - begin);
}

}  // namespace

codePoint decodeAt(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return {lead, 1, true};
    // The same strict validity rules as the JSON encoder, so both agree on what is text.
    const size_t length = utf8SequenceLength(s, i);
    if (length == 0) return {U'\uFFFD', 1, false};
    utf8proc_int32_t value = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
    utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(length), &value);
    return {static_cast<char32_t>(value), length, true};
}

std::string lowerCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
            ++i;
            continue;
        }
        const codePoint cp = decodeAt(s, i);
        if (!cp.valid) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        utf8proc_uint8_t encoded[4];
        const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(cp.value));
        const utf8proc_ssize_t written = utf8proc_encode_char(lower, encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
        i += cp.length;
    }
    return out;
}

bool isSpace(char32_t c) {
    if (c == U' ' || (c >= U'\t' && c <= U'\r') || c == U'\u0085') return true;
    if (c < 0x80) return false;
    const auto category = categoryOf(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

bool isLetter(char32_t c) {
    switch (categoryOf(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO: return true;
        default: return false;
    }
}

bool isDecimalDigit(char32_t c) { return categoryOf(c) == UTF8PROC_CATEGORY_ND; }

bool isUpper(char32_t c) { return categoryOf(c) == UTF8PROC_CATEGORY_LU; }

bool isLower(char32_t c) { return categoryOf(c) == UTF8PROC_CATEGORY_LL; }

std::string_view trimSpace(std::string_view s) { return trimWhere(s, isSpace); }

std::string_view trimAny(std::string_view s, std::string_view cutset) {
    return trimWhere(s, [cutset](char32_t c) { return cutsetHas(cutset, c); });
}

}  // namespace text
