// Tests of the request log's elapsed-time text.
#include "text/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace std::chrono_literals;

// The cases pin the unit rules: nanoseconds below 1 µs, microseconds below 1 ms, milliseconds
// below 1 s, then seconds with minutes and hours in front from 60 s up. Trailing fraction zeros
// are dropped, and zero is written as "0s".
TEST(FormatDuration, PicksTheUnitBySize) {
    struct durationCase {
        std::chrono::nanoseconds value;
        const char* expected;
    };
    // The int64 limits show that the minimum, whose magnitude has no positive int64, formats
    // without overflow: its fraction ends in 808, where the maximum's ends in 807.
    const durationCase cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {999ns, "999ns"},
        {1000ns, "1\u00b5s"},
        {1500ns, "1.5\u00b5s"},
        {999999ns, "999.999\u00b5s"},
        {1ms, "1ms"},
        {1234500ns, "1.2345ms"},
        {999999999ns, "999.999999ms"},  // truncated, never rounded up to 1s
        {1s, "1s"},
        {2500ms, "2.5s"},
        {1000000001ns, "1.000000001s"},
        {59s, "59s"},
        {60s, "1m0s"},
        {90250ms, "1m30.25s"},
        {3600s, "1h0m0s"},
        {3661500ms, "1h1m1.5s"},
        {100h + 5s, "100h0m5s"},
        {-1500ns, "-1.5\u00b5s"},
        {-90250ms, "-1m30.25s"},
        {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
        {std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
    };
    for (const auto& c : cases) {
        // The trace names a failing case by its nanosecond count.
        SCOPED_TRACE(c.value.count());
        EXPECT_EQ(text::formatDuration(c.value), c.expected);
    }
}

}  // namespace
