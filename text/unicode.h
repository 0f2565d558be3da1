// Unicode-aware text helpers: decoding UTF-8 code points, lower-casing, white space, the letter,
// digit and case categories, and trimming. They follow the Unicode character database (through
// utf8proc), never the C locale, so results are the same on every machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// One code point decoded from UTF-8 text.
struct codePoint {
    char32_t value = 0;  ///< the code point, or U+FFFD for a byte that starts no valid sequence
    size_t length = 0;   ///< bytes it occupies (1 for an invalid byte)
    bool valid = false;  ///< false when the byte at the position starts no valid UTF-8 sequence
};

/// Decodes the code point that starts at byte `i` of `s` (`i` must be below `s.size()`).
codePoint decodeAt(std::string_view s, size_t i);

/// Lower-cases every code point with the Unicode lower-case mapping (so "É" gives "é" and "Σ" gives
/// "σ"); bytes that are not valid UTF-8 are kept as they are.
std::string lowerCase(std::string_view s);

/// Unicode white space: tab, line feed, vertical tab, form feed, carriage return, blank, U+0085 and
/// the separator categories Zs, Zl and Zp (no-break space, em space, ideographic space, ...).
bool isSpace(char32_t c);
/// A letter of any script (categories Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t c);
/// A decimal digit of any script (category Nd).
bool isDecimalDigit(char32_t c);
/// An upper-case letter (category Lu).
bool isUpper(char32_t c);
/// A lower-case letter (category Ll).
bool isLower(char32_t c);

/// `s` without the Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);

/// `s` without the code points of `cutset` (UTF-8 text) at both ends.
std::string_view trimAny(std::string_view s, std::string_view cutset);

}  // namespace text
