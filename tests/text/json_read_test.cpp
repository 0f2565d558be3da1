// Tests of reading request bodies: the first JSON value and typed members.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/json.h"

namespace {

using text::decodeFirstValue;
using text::encodeJSON;
using text::json;
using text::readMember;

// Parsing stops after the first complete value, so leading whitespace, trailing text or a second
// value cause no error. Member order is kept when re-encoding, and an invalid UTF-8 byte comes
// back as U+FFFD.
TEST(DecodeFirstValue, ReadsOnlyTheFirstValue) {
    struct decodeCase {
        std::string body;
        std::string expected;
    };
    const decodeCase cases[] = {
        {R"(  {"a":1} trailing garbage)", R"({"a":1})"},
        {R"({"a":1}{"b":2})", R"({"a":1})"},
        {"\n\t[1,2] [3]", "[1,2]"},
        {R"("text" 42)", R"("text")"},
        {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
        {"\"a\xff\"", "\"a\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto value = decodeFirstValue(c.body);
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_EQ(encodeJSON(*value), c.expected);
    }
}

// Empty, whitespace-only and cut-off bodies all give one fixed message, which differs from the
// message for malformed text.
TEST(DecodeFirstValue, EmptyOrTruncatedInputEndsUnexpectedly) {
    for (const std::string body : {"", "   \n", "{", R"({"a":)", R"({"a":1)", R"("abc)", "[1,2", "tru", "-"}) {
        SCOPED_TRACE(body);
        const auto value = decodeFirstValue(body);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), "unexpected end of JSON input");
    }
}

// The error must mention "parse error" but must not begin with the JSON library's exception tag,
// so readers see the message without that prefix.
TEST(DecodeFirstValue, MalformedInputGivesTheParserMessage) {
    for (const std::string body : {"x", R"({"a" 1})", "[1,]", R"({'a':1})"}) {
        SCOPED_TRACE(body);
        const auto value = decodeFirstValue(body);
        ASSERT_FALSE(value.has_value());
        EXPECT_NE(value.error(), "unexpected end of JSON input");
        EXPECT_NE(value.error().find("parse error"), std::string::npos) << value.error();
        EXPECT_FALSE(value.error().starts_with("[json.exception")) << value.error();
    }
}

class ReadMember : public ::testing::Test {
protected:
    // big is one past the int64 maximum, whole is 2.0 (a whole value written with a fraction), and
    // nothing is an explicit null.
    json body = *decodeFirstValue(R"({"name":"Ann","count":5,"neg":-3,"big":9223372036854775808,
        "frac":1.5,"whole":2.0,"flag":true,"ratio":0.25,"tags":["a",null,"b"],"mixed":["a",1],"nothing":null})");
};

// An integer member also reads into a double, and null array elements read as empty strings.
TEST_F(ReadMember, ReadsMembersOfTheRightType) {
    std::string name;
    int64_t count = 0, neg = 0;
    bool flag = false;
    double ratio = 0, countAsDouble = 0;
    std::vector<std::string> tags;
    EXPECT_TRUE(readMember(body, "name", name).has_value());
    EXPECT_TRUE(readMember(body, "count", count).has_value());
    EXPECT_TRUE(readMember(body, "neg", neg).has_value());
    EXPECT_TRUE(readMember(body, "flag", flag).has_value());
    EXPECT_TRUE(readMember(body, "ratio", ratio).has_value());
    EXPECT_TRUE(readMember(body, "count", countAsDouble).has_value());
    EXPECT_TRUE(readMember(body, "tags", tags).has_value());
    EXPECT_EQ(name, "Ann");
    EXPECT_EQ(count, 5);
    EXPECT_EQ(neg, -3);
    EXPECT_TRUE(flag);
    EXPECT_EQ(ratio, 0.25);
    EXPECT_EQ(countAsDouble, 5.0);
    EXPECT_EQ(tags, (std::vector<std::string>{"a", "", "b"}));
}

// An absent key and an explicit null both succeed and leave the target as it was.
TEST_F(ReadMember, MissingOrNullMembersLeaveTheTargetUnchanged) {
    std::string name = "kept";
    int64_t count = 9;
    std::vector<std::string> tags = {"kept"};
    for (const char* key : {"absent", "nothing"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(readMember(body, key, name).has_value());
        EXPECT_TRUE(readMember(body, key, count).has_value());
        EXPECT_TRUE(readMember(body, key, tags).has_value());
    }
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(count, 9);
    EXPECT_EQ(tags, std::vector<std::string>{"kept"});
}

// Messages take the form: json: cannot unmarshal <JSON kind> into field "<name>" of type <target>.
// The number's text is added when the kind is a number but the value is not a valid int64: a
// fraction, 2.0 (shown as 2), or a value above the int64 range.
TEST_F(ReadMember, WrongTypesFailWithTheFieldAndType) {
    std::string s;
    bool b = false;
    int64_t i = 0;
    double d = 0;
    std::vector<std::string> v;
    struct errorCase {
        std::expected<void, std::string> result;
        std::string expected;
    };
    // Each readMember call runs while the array is built, so every result is captured before the
    // loop. The mixed case names the element type string rather than []string, since the failing
    // part is a number element.
    const errorCase cases[] = {
        {readMember(body, "count", s), R"(json: cannot unmarshal number into field "count" of type string)"},
        {readMember(body, "tags", s), R"(json: cannot unmarshal array into field "tags" of type string)"},
        {readMember(body, "count", b), R"(json: cannot unmarshal number into field "count" of type bool)"},
        {readMember(body, "name", i), R"(json: cannot unmarshal string into field "name" of type int64)"},
        {readMember(body, "frac", i), R"(json: cannot unmarshal number 1.5 into field "frac" of type int64)"},
        {readMember(body, "whole", i), R"(json: cannot unmarshal number 2 into field "whole" of type int64)"},
        {readMember(body, "big", i),
         R"(json: cannot unmarshal number 9223372036854775808 into field "big" of type int64)"},
        {readMember(body, "flag", d), R"(json: cannot unmarshal bool into field "flag" of type float64)"},
        {readMember(body, "name", v), R"(json: cannot unmarshal string into field "name" of type []string)"},
        {readMember(body, "mixed", v), R"(json: cannot unmarshal number into field "mixed" of type string)"},
    };
    for (const auto& c : cases) {
        // The trace names a failing case by its expected message.
        SCOPED_TRACE(c.expected);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), c.expected);
    }
    // A failed array read does not leave half a list behind.
    EXPECT_TRUE(v.empty());
}

// An array body fails with a fixed message and a string body also fails, while a null body counts
// as an object with no members: it succeeds and leaves name unchanged.
TEST(ReadMemberBody, NonObjectBodiesFailAndNullHasNoMembers) {
    std::string name = "kept";
    const auto fromArray = readMember(*decodeFirstValue("[1]"), "name", name);
    ASSERT_FALSE(fromArray.has_value());
    EXPECT_EQ(fromArray.error(), "json: cannot unmarshal array into object");
    EXPECT_FALSE(readMember(*decodeFirstValue(R"("text")"), "name", name).has_value());
    EXPECT_TRUE(readMember(*decodeFirstValue("null"), "name", name).has_value());
    EXPECT_EQ(name, "kept");
}

}  // namespace
