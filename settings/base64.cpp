// Unpadded base64 encoding and decoding.
#include "settings/base64.h"

#include <array>
#include <cstdint>

namespace settings {
namespace {

// The two alphabets differ only in their last two characters, and a character's index in either
// string is the 6-bit value it encodes.
constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view characters(base64Alphabet alphabet) {
    return alphabet == base64Alphabet::standard ? kStandard : kURLSafe;
}

/// Character to 6-bit value; 0xff for characters outside the alphabet.
std::array<std::uint8_t, 256> decodeTable(base64Alphabet alphabet) {
    std::array<std::uint8_t, 256> table{};
    // 0xff cannot be a 6-bit value, so it marks every byte outside the alphabet, '=' included, and
    // decoding rejects those bytes.
    table.fill(0xff);
    std::string_view chars = characters(alphabet);
    // The cast to unsigned char keeps the index within 0 to 255 even where char is signed.
    for (std::size_t i = 0; i < chars.size(); ++i) table[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
    return table;
}

std::unexpected<std::string> illegalAt(std::size_t position) {
    return std::unexpected("illegal base64 data at input byte " + std::to_string(position));
}

}  // namespace

std::string encodeBase64Raw(std::string_view bytes, base64Alphabet alphabet) {
    std::string_view chars = characters(alphabet);
    std::string out;
    // This is the unpadded length, four characters per three bytes rounded up: 4 bytes give (16 +
    // 2) / 3 = 6 characters, that is 4 for the full group and 2 for the single byte left over.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes are packed big-endian into 24 bits, then cut into four 6-bit groups from the
        // top.
        std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                          static_cast<unsigned char>(bytes[i + 2]);
        out += chars[(v >> 18) & 63];
        out += chars[(v >> 12) & 63];
        out += chars[(v >> 6) & 63];
        out += chars[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // A one-byte tail gives two characters (12 bits, the low 4 zero) and a two-byte tail gives
    // three. For example "M" (0x4D) gives indexes 19 and 16, which is "TQ".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    if (rest == 2) out += chars[(v >> 6) & 63];
    return out;
}

std::expected<std::string, std::string> decodeBase64Raw(std::string_view text, base64Alphabet alphabet) {
    // These static tables are built once, on the first call, and C++ makes that first
    // initialisation thread-safe.
    static const std::array<std::uint8_t, 256> kStandardTable = decodeTable(base64Alphabet::standard);
    static const std::array<std::uint8_t, 256> kURLSafeTable = decodeTable(base64Alphabet::urlSafe);
    const auto& table = alphabet == base64Alphabet::standard ? kStandardTable : kURLSafeTable;

    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;  // characters of the current quantum
    std::size_t lastPosition = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Line breaks are skipped without touching the quantum, so base64 wrapped across lines
        // decodes the same as one line.
        if (c == '\r' || c == '\n') continue;
        std::uint8_t value = table[static_cast<unsigned char>(c)];
        // The reported position counts every input byte, including any line breaks skipped before
        // it.
        if (value == 0xff) return illegalAt(i);
        bits = (bits << 6) | value;
        // This records the last alphabet character, so an error for a dangling final character
        // points at it and not at a trailing line break.
        lastPosition = i;
        if (++held == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            held = 0;
        }
    }
    // A final quantum of one character carries fewer than eight bits: no byte can come from it.
    if (held == 1) return illegalAt(lastPosition);
    // Two characters hold 12 bits, whose top 8 make one byte. For "TQ", bits = 19 << 6 | 16 =
    // 0x4D0 and 0x4D0 >> 4 = 0x4D. The low 4 bits are dropped without being checked.
    if (held == 2) {
        out += static_cast<char>((bits >> 4) & 0xff);
    } else if (held == 3) {
        // Three characters hold 18 bits, which give two bytes; the low 2 bits are dropped.
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    }
    return out;
}

}  // namespace settings
