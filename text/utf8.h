// UTF-8 validity checks shared by the JSON encoder and reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// Length (2 to 4) of the valid multi-byte UTF-8 sequence that starts at byte `i` of `s`, 1 for an
/// ASCII byte, or 0 when the byte there starts no valid sequence. Overlong forms, surrogates and
/// code points above U+10FFFF are invalid. `i` must be below `s.size()`.
size_t utf8SequenceLength(std::string_view s, size_t i);

/// Gives `s` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD, one
/// replacement per byte.
std::string toValidUTF8(std::string_view s);

}  // namespace text
