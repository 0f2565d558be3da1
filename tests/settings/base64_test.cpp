// Unpadded base64 in both alphabets.
#include "settings/base64.h"

#include <gtest/gtest.h>

namespace {

using settings::base64Alphabet;

TEST(base64, encodesWithoutPaddingInBothAlphabets) {
    struct testCase {
        std::string bytes, standard, urlSafe;
    };
    // The last case uses three bytes that split into the 6-bit groups 62, 63, 62, 63. Those two
    // values are exactly where the alphabets differ, so the row separates "+/" from "-_".
    const testCase cases[] = {
        {"", "", ""},
        {"f", "Zg", "Zg"},
        {"fo", "Zm8", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg", "Zm9vYg"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(settings::encodeBase64Raw(c.bytes), c.standard);
        EXPECT_EQ(settings::encodeBase64Raw(c.bytes, base64Alphabet::urlSafe), c.urlSafe);
        // value_or("?") turns a failed decode into "?", which no case's bytes equal, so a decode
        // error shows up as a mismatch.
        EXPECT_EQ(settings::decodeBase64Raw(c.standard).value_or("?"), c.bytes);
        EXPECT_EQ(settings::decodeBase64Raw(c.urlSafe, base64Alphabet::urlSafe).value_or("?"), c.bytes);
    }
    std::string all;
    // This covers every byte value once. 256 bytes is 85 full three-byte groups plus one byte, so
    // the encoded tail ends in two characters with no padding.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(settings::decodeBase64Raw(settings::encodeBase64Raw(all)).value_or("?"), all);
}

// Each rejected text reports the index of the first byte that cannot be decoded. In "Zg==" that is
// the first '=' at index 2, and in "Zm 9v" it is the space. "Zm9vY" fails at index 4 because a
// lone trailing character holds only 6 bits, which is fewer than a byte.
TEST(base64, refusesPaddingForeignCharactersAndDanglingBits) {
    struct testCase {
        std::string text;
        std::string error;
    };
    const testCase cases[] = {
        {"Zg==", "illegal base64 data at input byte 2"},
        {"Zm9v=", "illegal base64 data at input byte 4"},
        {"Zm 9v", "illegal base64 data at input byte 2"},
        {"-_-_", "illegal base64 data at input byte 0"},  // URL-safe characters in standard text
        {"Zm9vY", "illegal base64 data at input byte 4"},  // one character cannot make a byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = settings::decodeBase64Raw(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
    }
    // CR and LF are skipped when decoding, unlike the space refused above, so "Zm9v" and "Yg" join
    // into "foob".
    EXPECT_EQ(settings::decodeBase64Raw("Zm9v\r\nYg").value_or("?"), "foob");
}

}  // namespace
