// Content-type detection by signature, following the WHATWG MIME Sniffing "rules for identifying an
// unknown MIME type" the way HTTP servers commonly apply them to a body's first 512 bytes. No
// maintained C++ library implements these rules, so the signature table is written out here.
#include "http/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace http {
namespace {

// Whitespace the HTML and XML checks skip at the start (WHATWG "whitespace bytes").
bool isWhitespace(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// A byte that ends an HTML tag name: the tag is "<P" only when followed by a space or '>'.
bool endsTag(unsigned char b) { return b == ' ' || b == '>'; }

unsigned char byteAt(std::string_view data, std::size_t i) { return static_cast<unsigned char>(data[i]); }

// An HTML signature: matched case-insensitively (letters only) after leading whitespace.
bool matchesHtml(std::string_view data, std::string_view tag) {
    if (data.size() < tag.size() + 1) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        unsigned char b = byteAt(data, i);
        auto want = static_cast<unsigned char>(tag[i]);
        if (want >= 'A' && want <= 'Z') b &= 0xDF;  // folds a-z onto A-Z and leaves the pattern's non-letters alone
        if (b != want) return false;
    }
    return endsTag(byteAt(data, tag.size()));
}

// A masked signature: every byte of the data ANDed with the mask must equal the pattern.
bool matchesMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
    if (data.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if ((byteAt(data, i) & static_cast<unsigned char>(mask[i])) != static_cast<unsigned char>(pattern[i])) {
            return false;
        }
    }
    return true;
}

// MP4: an "ftyp" box of a plausible size, whose major or compatible brands include one starting "mp4".
bool matchesMp4(std::string_view data) {
    if (data.size() < 12) return false;
    std::uint32_t boxSize = 0;
    for (std::size_t i = 0; i < 4; ++i) boxSize = (boxSize << 8) | byteAt(data, i);
    if (data.size() < boxSize || boxSize % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    for (std::size_t at = 8; at < boxSize; at += 4) {
        if (at == 12) continue;  // the major brand's version number, not a brand
        if (data.substr(at, 3) == "mp4") return true;
    }
    return false;
}

// Length of an EBML variable-size integer, from the position of the first set bit of its first byte.
std::size_t vintLength(unsigned char first) {
    std::size_t length = 1;
    for (unsigned char mask = 0x80; mask != 0 && (first & mask) == 0; mask >>= 1) ++length;
    return length;
}

// WebM: an EBML header whose DocType element (ID 0x4282) within the first 38 bytes reads "webm".
bool matchesWebm(std::string_view data) {
    if (data.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
    for (std::size_t at = 4; at < data.size() && at < 38; ++at) {
        if (byteAt(data, at) != 0x42 || at + 1 >= data.size() || byteAt(data, at + 1) != 0x82) continue;
        at += 2;
        if (at >= data.size()) return false;
        at += vintLength(byteAt(data, at));
        return at + 4 <= data.size() && data.substr(at, 4) == "webm";
    }
    return false;
}

// Bytes that never appear in text: their presence makes a body binary.
bool isBinaryByte(unsigned char b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

constexpr std::array kHtmlTags{
    std::string_view("<!DOCTYPE HTML"), std::string_view("<HTML"),  std::string_view("<HEAD"),
    std::string_view("<SCRIPT"),        std::string_view("<IFRAME"), std::string_view("<H1"),
    std::string_view("<DIV"),           std::string_view("<FONT"),   std::string_view("<TABLE"),
    std::string_view("<A"),             std::string_view("<STYLE"),  std::string_view("<TITLE"),
    std::string_view("<B"),             std::string_view("<BODY"),   std::string_view("<BR"),
    std::string_view("<P"),             std::string_view("<!--"),
};

struct signature {
    std::string_view pattern;
    std::string_view mask;  // empty: the pattern must match exactly
    std::string_view type;
};

using namespace std::string_view_literals;

// Checked in order after the HTML and XML signatures; the order of the audio and video entries is
// the one WHATWG prescribes.
constexpr std::array kSignatures{
    signature{"%PDF-"sv, {}, "application/pdf"sv},
    signature{"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    signature{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    signature{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    signature{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
    signature{"\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    signature{"\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    signature{"BM"sv, {}, "image/bmp"sv},
    signature{"GIF87a"sv, {}, "image/gif"sv},
    signature{"GIF89a"sv, {}, "image/gif"sv},
    signature{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
              "image/webp"sv},
    signature{"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"sv},
    signature{"\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    signature{".snd"sv, {}, "audio/basic"sv},
    signature{"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    signature{"ID3"sv, {}, "audio/mpeg"sv},
    signature{"OggS\x00"sv, {}, "application/ogg"sv},
    signature{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"sv},
    signature{"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    signature{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
};

// Checked after MP4 and WebM.
constexpr std::array kLateSignatures{
    // Embedded OpenType: 34 bytes of anything, then "LP".
    signature{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
              "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
              "application/vnd.ms-fontobject"sv},
    signature{"\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    signature{"OTTO"sv, {}, "font/otf"sv},
    signature{"ttcf"sv, {}, "font/collection"sv},
    signature{"wOFF"sv, {}, "font/woff"sv},
    signature{"wOF2"sv, {}, "font/woff2"sv},
    signature{"\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    signature{"PK\x03\x04"sv, {}, "application/zip"sv},
    // RAR Labs' own signatures (v1.5 to v4, then v5), which differ from the WHATWG table's.
    signature{"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    signature{"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},
    signature{"\x00\x61\x73\x6D"sv, {}, "application/wasm"sv},
};

bool matches(std::string_view data, const signature& sig) {
    if (sig.mask.empty()) return data.starts_with(sig.pattern);
    return matchesMasked(data, sig.pattern, sig.mask);
}

const signature* firstMatch(std::string_view data, std::span<const signature> table) {
    auto it = std::ranges::find_if(table, [&](const signature& sig) { return matches(data, sig); });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::string detectContentType(std::string_view data) {
    data = data.substr(0, std::min(data.size(), kSniffLength));
    auto firstNonSpace = std::ranges::find_if(data, [](char c) { return !isWhitespace(static_cast<unsigned char>(c)); });
    std::string_view trimmed = data.substr(static_cast<std::size_t>(firstNonSpace - data.begin()));

    for (auto tag : kHtmlTags) {
        if (matchesHtml(trimmed, tag)) return "text/html; charset=utf-8";
    }
    if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
    if (const auto* sig = firstMatch(data, kSignatures)) return std::string(sig->type);
    if (matchesMp4(data)) return "video/mp4";
    if (matchesWebm(data)) return "video/webm";
    if (const auto* sig = firstMatch(data, kLateSignatures)) return std::string(sig->type);

    // Text when no binary byte follows the leading whitespace.
    bool binary = std::ranges::any_of(trimmed, [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
    return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace http
