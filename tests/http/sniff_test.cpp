// Content-type detection: one table of signatures, plus the limits of what is looked at.
#include <gtest/gtest.h>

#include <string>

#include "http/sniff.h"

namespace {

using namespace std::string_literals;

// One table row: a label for SCOPED_TRACE, the input bytes and the type expected.
struct sniffCase {
    std::string label;
    std::string data;
    std::string type;
};

TEST(detectContentType, recognisesSignatures) {
    // The literals with the s suffix are std::string, which keeps embedded NUL bytes. A plain char
    // pointer literal would end at the first NUL.
    const sniffCase cases[] = {
        {"empty", "", "text/plain; charset=utf-8"},
        {"html doctype, any case", "<!DOCtype hTmL><p>x", "text/html; charset=utf-8"},
        {"html after whitespace", " \t\r\n<HTML>", "text/html; charset=utf-8"},
        {"html tag needs a terminator", "<b>bold", "text/html; charset=utf-8"},
        {"tag prefix is not a tag", "<bogus>", "text/plain; charset=utf-8"},
        {"html tag at end of data", "<html", "text/plain; charset=utf-8"},
        {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"pdf", "%PDF-1.7", "application/pdf"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"utf-16be bom", "\xFE\xFFh\0i"s, "text/plain; charset=utf-16be"},
        {"utf-16le bom", "\xFF\xFEh\0i\0"s, "text/plain; charset=utf-16le"},
        {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
        {"gif87a", "GIF87a...", "image/gif"},
        {"gif89a", "GIF89a...", "image/gif"},
        {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"bmp", "BM\x1E\0\0\0"s, "image/bmp"},
        {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"ico", "\0\0\1\0\1\0"s, "image/x-icon"},
        {"cur", "\0\0\2\0\1\0"s, "image/x-icon"},
        {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
        {"aiff", "FORM\0\0\0\x20" "AIFFCOMM"s, "audio/aiff"},
        {"basic audio", ".snd\0\0\0\x18"s, "audio/basic"},
        {"ogg", "OggS\0\2\0\0"s, "application/ogg"},
        {"midi", "MThd\0\0\0\6\0\1"s, "audio/midi"},
        {"avi", "RIFF\0\1\0\0" "AVI LIST"s, "video/avi"},
        {"mp3 with id3", "ID3\3\0\0\0"s, "audio/mpeg"},
        {"mp4 major brand", "\0\0\0\x18" "ftypmp42\0\0\0\0isommp42"s, "video/mp4"},
        {"mp4 compatible brand", "\0\0\0\x18" "ftypisom\0\0\2\0mp41iso2"s, "video/mp4"},
        {"mp4 in the version field is no brand", "\0\0\0\x10" "ftypisommp42"s, "application/octet-stream"},
        {"ftyp without mp4 brand", "\0\0\0\x14" "ftypqt  \0\0\0\0qt  "s, "application/octet-stream"},
        {"ftyp box longer than data", "\0\0\0\x40" "ftypmp42\0\0\0\0mp42"s, "application/octet-stream"},
        {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s,
         "application/octet-stream"},
        {"woff", "wOFF\0\1\0\0"s, "font/woff"},
        {"woff2", "wOF2\0\1\0\0"s, "font/woff2"},
        {"ttf", "\0\1\0\0\0\x0E"s, "font/ttf"},
        {"otf", "OTTO\0\x0A"s, "font/otf"},
        {"collection", "ttcf\0\1\0\0"s, "font/collection"},
        {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"zip", "PK\3\4\x14\0"s, "application/zip"},
        {"rar 4", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
        {"rar 5", "Rar!\x1A\x07\1\0"s, "application/x-rar-compressed"},
        {"wasm", "\0asm\1\0\0\0"s, "application/wasm"},
        {"plain text with tabs and form feed", "name\tvalue\r\n\x0C\x1B[0m", "text/plain; charset=utf-8"},
        {"binary control byte", "text\x01more", "application/octet-stream"},
        {"nul byte", "abc\0def"s, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(http::detectContentType(c.data), c.type);
    }
}

TEST(detectContentType, signaturesAreNotFoundAfterLeadingWhitespace) {
    // Only the HTML and XML checks skip leading whitespace.
    EXPECT_EQ(http::detectContentType(" %PDF-1.7"), "text/plain; charset=utf-8");
    // The newline is an allowed text byte, and the GIF signature is checked only at offset 0, so
    // this is plain text.
    EXPECT_EQ(http::detectContentType("\nGIF89a"), "text/plain; charset=utf-8");
}

TEST(detectContentType, looksAtTheFirst512BytesOnly) {
    std::string text(512, 'a');
    // The \x01 sits at index 512, just past the window, so only letters are seen; with 511 letters
    // it lands at index 511, inside the window, and the data counts as binary.
    EXPECT_EQ(http::detectContentType(text + "\x01"), "text/plain; charset=utf-8");
    EXPECT_EQ(http::detectContentType(std::string(511, 'a') + "\x01"), "application/octet-stream");
}

}  // namespace
