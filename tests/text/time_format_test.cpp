// Tests of RFC 3339 stamps, HTTP dates, Unix milliseconds and the local log stamp.
#include "text/time_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a UTC instant from a date plus an offset from midnight. sys_days counts days from the
// epoch with no time zone involved.
system_clock::time_point at(year_month_day date, nanoseconds sinceMidnight = 0ns) {
    return system_clock::time_point(sys_days(date) + sinceMidnight);
}

constexpr auto kSample = 3h + 43min + 20s;  // 2026-12-14 03:43:20

// Fractions are cut, not rounded: 999 ms past the second still prints :20. An instant 500 ms
// before the epoch prints the previous second, so negative times move toward the past.
TEST(Rfc3339UTC, WholeSecondsCutNotRounded) {
    struct stampCase {
        system_clock::time_point t;
        const char* expected;
    };
    const stampCase cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {at(2026y / 12 / 14, kSample + 999ms), "2026-12-14T03:43:20Z"},
        {at(2024y / 2 / 29, 23h + 59min + 59s), "2024-02-29T23:59:59Z"},
        {system_clock::time_point{} - 500ms, "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text::rfc3339UTC(c.t), c.expected);
    }
}

// Trailing zeros are dropped from the fraction: 123400000 ns gives .1234 and 500 ms gives .5. A
// zero fraction leaves out the dot entirely.
TEST(ScanMark, KeepsUpToNineFractionDigitsWithoutTrailingZeros) {
    struct markCase {
        nanoseconds fraction;
        const char* expected;
    };
    const markCase cases[] = {
        {0ns, "2026-12-14T03:43:20Z"},
        {123400000ns, "2026-12-14T03:43:20.1234Z"},
        {1ns, "2026-12-14T03:43:20.000000001Z"},
        {999999999ns, "2026-12-14T03:43:20.999999999Z"},
        {500ms, "2026-12-14T03:43:20.5Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text::scanMark(at(2026y / 12 / 14, kSample + c.fraction)), c.expected);
    }
}

// Results round toward the past: 1999999 ns is 1 ms, and 1 ns before the epoch is -1 rather than
// 0.
TEST(UnixMillis, CountsWholeMillisecondsRoundingDown) {
    EXPECT_EQ(text::unixMillis(system_clock::time_point{}), 0);
    EXPECT_EQ(text::unixMillis(system_clock::time_point{} + 1999999ns), 1);
    EXPECT_EQ(text::unixMillis(system_clock::time_point{} - 1ns), -1);
    // The sample lies 3·3600 + 43·60 + 20 = 13400 s after midnight, so the result is a whole
    // number of days plus 13400000 ms.
    EXPECT_EQ(text::unixMillis(at(2026y / 12 / 14, kSample)), 1797219800000);
}

// The argument is seconds since the epoch. The output is a weekday abbreviation, a two-digit day,
// a month abbreviation, a four-digit year, 24-hour time and the literal GMT.
TEST(HttpDate, WritesIMFFixdateInGMT) {
    EXPECT_EQ(text::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(text::httpDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
    EXPECT_EQ(text::httpDate(1709208000), "Thu, 29 Feb 2024 12:00:00 GMT");
}

// Three layouts are accepted: the fixed form, the two-digit-year form with a full weekday, and the
// form with a space-padded day and the year last. Names ignore case and the weekday is never
// checked. Two-digit 70 reads as 1970 and 68 as 2068. Impossible dates or times, a zone other than
// GMT, a one-digit day, trailing text, or empty input give nullopt. "Wed Nov 16" lies ten days
// after the reference, hence kNov6 + 10 * 86400.
TEST(ParseHTTPDate, AcceptsTheThreeForms) {
    constexpr std::time_t kNov6 = 784111777;  // 1994-11-06 08:49:37 UTC
    struct parseCase {
        const char* text;
        std::optional<std::time_t> expected;
    };
    const parseCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6},
        {"Sun Nov  6 08:49:37 1994", kNov6},
        {"Wed Nov 16 08:49:37 1994", kNov6 + 10 * 86400},
        {"sun, 06 NOV 1994 08:49:37 GMT", kNov6},          // names ignore case
        {"Mon, 06 Nov 1994 08:49:37 GMT", kNov6},          // the weekday is not checked
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},           // 70 is 1970
        {"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},    // 68 is 2068
        {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},     // leap day
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 29 Feb 2023 12:00:00 GMT", std::nullopt},   // no leap day that year
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::parseHTTPDate(c.text), c.expected);
    }
}

TEST(ParseHTTPDate, ReadsBackWhatHttpDateWrites) {
    // The last instant is beyond the 32-bit signed range, so the round trip also covers large
    // values.
    for (std::time_t t : {std::time_t{0}, std::time_t{951782400}, std::time_t{4102444799}}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(text::parseHTTPDate(text::httpDate(t)), t);
    }
}

/// Sets TZ for one test and puts the previous value back afterwards.
class LocalZone : public ::testing::Test {
protected:
    // Records TZ, or its absence, before the test. TearDown restores or unsets it, then calls
    // tzset so that later tests in the same process see the original zone.
    void SetUp() override {
        if (const char* tz = getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void use(const char* zone) {
        // setenv alone does not change conversions already set up; tzset makes the C library
        // reread TZ before the next local conversion.
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// localLogStamp converts through the current zone and drops the 900 ms. Under EST5, five hours
// behind UTC, 03:43:20 becomes 22:43:20 on the previous day. The three UTC functions give
// identical text under either zone.
TEST_F(LocalZone, LogStampFollowsTheLocalZone) {
    const auto t = at(2026y / 12 / 14, kSample + 900ms);
    use("UTC0");
    EXPECT_EQ(text::localLogStamp(t), "2026/12/14 03:43:20");
    use("EST5");  // a POSIX zone string, so no zone database is needed
    EXPECT_EQ(text::localLogStamp(t), "2026/12/13 22:43:20");
    // UTC texts do not move with the zone.
    EXPECT_EQ(text::rfc3339UTC(t), "2026-12-14T03:43:20Z");
    EXPECT_EQ(text::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(text::parseHTTPDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
}

}  // namespace
