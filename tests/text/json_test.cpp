// Tests of the JSON encoding clients read byte for byte, and of sorted key-value tables.
#include "text/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using text::encodeJSON;
using text::json;

struct encodeCase {
    const char* label;
    json value;
    std::string expected;
};

TEST(EncodeJSON, StringsAreEscapedForHTMLAndScripts) {
    const encodeCase cases[] = {
        {"html characters", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"backslash and slash", "a\\b/c", R"("a\\b/c")"},
        {"short escapes", "l1\nl2\r\tend", R"("l1\nl2\r\tend")"},
        {"other control characters", std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
        {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"DEL is not a control escape", "\x7f", "\"\x7f\""},
        {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"non-ASCII written as is", "Beyonc\u00e9 \u65e5\u672c \U0001F600", "\"Beyonc\u00e9 \u65e5\u672c \U0001F600\""},
        {"stray byte", "a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"truncated sequence, one mark per byte", "\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate half", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"escapes in keys", json{{"<k>", 1}}, R"({"\u003ck\u003e":1})"},
    };
    for (const auto& c : cases) {
        // All cases share one EXPECT_EQ, so the trace puts this case's label into any failure
        // message.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodeJSON(c.value), c.expected);
    }
}

// Doubles print in plain notation from 1e-6 up to, but not including, 1e21, and in exponent form
// outside that range, with '+' only on positive exponents. Negative zero keeps its sign, and NaN
// and infinity become null. 64-bit integers at both extremes print exactly rather than through a
// double.
TEST(EncodeJSON, NumbersUseTheShortestRoundTripForm) {
    const encodeCase cases[] = {
        {"zero", 0.0, "0"},
        {"negative zero", -0.0, "-0"},
        {"whole float", 12.0, "12"},
        {"hundred", 100.0, "100"},
        {"half", 2.5, "2.5"},
        {"tenth", 0.1, "0.1"},
        {"pi-ish", 3.14159, "3.14159"},
        {"fraction of a large number", 123456789.125, "123456789.125"},
        {"just below 1e21", 1e20, "100000000000000000000"},
        {"1e21 switches to exponent", 1e21, "1e+21"},
        {"large with digits", 1.2345e25, "1.2345e+25"},
        {"three-digit exponent", 1e100, "1e+100"},
        {"lower plain bound", 1e-6, "0.000001"},
        {"below 1e-6", 1e-7, "1e-7"},
        {"small with digits", 1.5e-7, "1.5e-7"},
        {"negative small", -2.5e-10, "-2.5e-10"},
        {"smallest subnormal", 5e-324, "5e-324"},
        {"NaN has no JSON form", std::numeric_limits<double>::quiet_NaN(), "null"},
        {"infinity has no JSON form", std::numeric_limits<double>::infinity(), "null"},
        {"signed integer", int64_t{-42}, "-42"},
        {"smallest int64", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {"largest uint64", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {"literals", json::array({true, false, nullptr}), "[true,false,null]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodeJSON(c.value), c.expected);
    }
}

// Members come out in the order they were first assigned, also inside nested records, with no
// spaces. Empty arrays and objects print as [] and {}.
TEST(EncodeJSON, RecordsKeepInsertionOrderAndStayCompact) {
    json record;
    record["name"] = "x";
    record["id"] = 7;
    record["art"] = json::array({json{{"z", 1}, {"a", 2}}});
    record["empty_list"] = json::array();
    record["empty_record"] = json::object();
    EXPECT_EQ(encodeJSON(record), R"({"name":"x","id":7,"art":[{"z":1,"a":2}],"empty_list":[],"empty_record":{}})");
}

TEST(Table, SortsTopLevelKeysByByteOrder) {
    json nested;
    nested["z"] = 1;
    nested["a"] = 2;
    // text::table sorts only the top-level keys by byte value: 'B' (0x42) comes before '_' (0x5F),
    // which comes before 'a' (0x61), and "a" comes before "ab" because it is a prefix of it.
    const json t = text::table({{"b", 1}, {"a", nested}, {"B", 3}, {"_", 4}, {"ab", 5}});
    // Upper case sorts before '_' and lower case; nested records keep their own order.
    EXPECT_EQ(encodeJSON(t), R"({"B":3,"_":4,"a":{"z":1,"a":2},"ab":5,"b":1})");
}

TEST(Table, RepeatedKeyKeepsItsLastValue) {
    // When a key repeats, the later pair wins and the key is written once.
    EXPECT_EQ(encodeJSON(text::table({{"k", 1}, {"k", 2}})), R"({"k":2})");
}

TEST(SortKeys, ReordersAnExistingObjectAndLeavesOtherValuesAlone) {
    json object;
    object["zeta"] = 1;
    object["alpha"] = json::array({3, 2, 1});
    object["mid"] = "m";
    // sortKeys reorders an object's members in place. The array stored under "alpha" keeps its
    // element order.
    text::sortKeys(object);
    EXPECT_EQ(encodeJSON(object), R"({"alpha":[3,2,1],"mid":"m","zeta":1})");
    // Lookups still work after the storage was rebuilt.
    EXPECT_EQ(object["mid"], "m");

    json array = json::array({2, 1});
    // On a value that is not an object, such as this array, sortKeys leaves the order as it was.
    text::sortKeys(array);
    EXPECT_EQ(encodeJSON(array), "[2,1]");
}

}  // namespace
