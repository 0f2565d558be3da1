// Unicode lower-casing, white space, categories and trimming, independent of the C locale.
#include "text/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(unicode, lowerCaseFollowsUnicodeAndKeepsInvalidBytes) {
    EXPECT_EQ(text::lowerCase("\u00c9DITH \u03a3\u039f\u03a6\u0399\u0391 \u0414\u041e\u041c ABC"),
              "\u00e9dith \u03c3\u03bf\u03c6\u03b9\u03b1 \u0434\u043e\u043c abc");
    EXPECT_EQ(text::lowerCase("A\xff" "B\xc3"), "a\xff" "b\xc3");
    EXPECT_EQ(text::lowerCase(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(unicode, categories) {
    EXPECT_TRUE(text::isSpace(U'\u00a0'));
    EXPECT_TRUE(text::isSpace(U'\u3000'));
    EXPECT_TRUE(text::isSpace(U'\u2028'));
    EXPECT_TRUE(text::isSpace(U'\v'));
    EXPECT_FALSE(text::isSpace(U'\u200b'));  // zero width space is a format character
    EXPECT_TRUE(text::isDecimalDigit(U'\u0663'));
    EXPECT_FALSE(text::isDecimalDigit(U'\u00b2'));  // superscript two is not a decimal digit
    EXPECT_TRUE(text::isUpper(U'\u00c9'));
    EXPECT_TRUE(text::isLower(U'\u00e9'));
    EXPECT_FALSE(text::isUpper(U'\u01c5'));  // title case is neither
    EXPECT_FALSE(text::isLower(U'\u01c5'));
    EXPECT_TRUE(text::isLetter(U'\u65e5'));
    EXPECT_FALSE(text::isLetter(U'7'));
}

TEST(unicode, trimming) {
    EXPECT_EQ(text::trimSpace("\u00a0 \t x y \u3000\n"), "x y");
    EXPECT_EQ(text::trimSpace(" \xff "), "\xff");
    EXPECT_EQ(text::trimSpace(" \u2003 "), "");
    EXPECT_EQ(text::trimAny("\u2014- Queen |\u2013", " -\u2013\u2014|"), "Queen");
    EXPECT_EQ(text::trimAny("\u2014", "\xe2\x80"), "\u2014");  // cut set holds code points, not bytes
    EXPECT_EQ(text::trimAny("", "x"), "");
}

}  // namespace
