// Tests of the machine figures: the /proc parsers on sample texts, and the live readings.
#include "platform/system_stats.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using platform::cpuTimes;
using platform::memoryStatus;

// One /proc/stat sample with the tick rate to scale by; a nullopt expectation means parsing must
// fail.
struct cpuCase {
    const char* name;
    const char* text;
    long ticksPerSecond;
    std::optional<cpuTimes> expected;
};

// Expected values use 10,000,000 units per second. In "all fields", idle is idle plus iowait,
// 400+50 = 450 ticks, and total is user through steal, 100+20+30+400+50+6+7+8 = 621, with guest
// and guest_nice left out because user already contains them; at 100 Hz each tick is 100,000
// units. At 3 Hz, 2 ticks give 6,666,666 after truncation. For a year on 256 cores, multiplying
// 8,073,216,000,000 ticks by 10,000,000 first would need about 8.1e19, beyond 64 bits, yet the
// expected 8.07e16 must come out. Only the line starting "cpu " counts, never cpu0.
TEST(ParseCPUTimes, SampleTexts) {
    const cpuCase cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice: guest is inside user.
        {"all fields", "cpu  100 20 30 400 50 6 7 8 9 10\ncpu0 1 1 1 1 1 1 1 1 1 1\n", 100,
         cpuTimes{450 * 100'000, 621 * 100'000}},
        {"old kernel with four fields", "cpu 1 2 3 4\n", 100, cpuTimes{4 * 100'000, 10 * 100'000}},
        {"aggregate line, not a per-cpu one", "intr 5\ncpu0 9 9 9 9\ncpu 1 1 1 1 0 0 0 0\n", 100,
         cpuTimes{100'000, 400'000}},
        {"ticks that do not divide evenly", "cpu 2 0 0 2\n", 3, cpuTimes{6'666'666, 13'333'333}},
        {"a year on 256 cores at 1000 Hz does not overflow", "cpu 0 0 0 8073216000000\n", 1000,
         cpuTimes{80'732'160'000'000'000, 80'732'160'000'000'000}},
        {"no cpu line", "cpu0 1 2 3 4\nintr 5\n", 100, std::nullopt},
        {"too few fields", "cpu 1 2 3\n", 100, std::nullopt},
        {"not a number", "cpu 1 2 x 4\n", 100, std::nullopt},
        {"negative number", "cpu 1 2 -3 4\n", 100, std::nullopt},
        {"no tick rate", "cpu 1 2 3 4\n", 0, std::nullopt},
        {"empty", "", 100, std::nullopt},
    };
    for (const cpuCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::parseCPUTimes(c.text, c.ticksPerSecond), c.expected);
    }
}

// MemTotal and MemAvailable are read in kB and multiplied by 1024 into bytes. Names must match
// exactly, so "MemAvailableX" is skipped. Both keys must be present with a readable number,
// otherwise the result is nullopt.
TEST(ParseMemory, SampleTexts) {
    struct memoryCase {
        const char* name;
        const char* text;
        std::optional<memoryStatus> expected;
    };
    const memoryCase cases[] = {
        {"usual layout",
         "MemTotal:       16318480 kB\nMemFree:         1203320 kB\nMemAvailable:    9876544 kB\n"
         "Buffers:          100 kB\n",
         memoryStatus{16318480ull * 1024, 9876544ull * 1024}},
        {"any order, similar names ignored", "MemAvailableX: 1 kB\nMemAvailable: 2 kB\nMemTotal: 3 kB\n",
         memoryStatus{3 * 1024, 2 * 1024}},
        {"no MemAvailable", "MemTotal: 3 kB\nMemFree: 2 kB\n", std::nullopt},
        {"no MemTotal", "MemAvailable: 2 kB\n", std::nullopt},
        {"unreadable number", "MemTotal: lots kB\nMemAvailable: 2 kB\n", std::nullopt},
    };
    for (const memoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::parseMemory(c.text), c.expected);
    }
}

// Two readings in a row: counters must never go backwards, and total must exceed idle because it
// includes the busy time.
TEST(SystemStats, LiveReadingsArePlausible) {
    auto first = platform::readCPUTimes();
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(first->total, first->idle);
    auto second = platform::readCPUTimes();
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(second->total, first->total);
    EXPECT_GE(second->idle, first->idle);

    auto memory = platform::readMemory();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(memory->total, 0u);
    EXPECT_LE(memory->available, memory->total);

    auto uptime = platform::uptimeMilliseconds();
    ASSERT_TRUE(uptime.has_value());
    EXPECT_GT(*uptime, 0u);
    // value_or(0) turns a failed second reading into a failed comparison instead of an exception.
    EXPECT_GE(platform::uptimeMilliseconds().value_or(0), *uptime);
}

TEST(SystemStats, DiskSpace) {
    testing_support::tempDir dir;
    auto disk = platform::readDiskSpace(dir.path().string());
    ASSERT_TRUE(disk.has_value());
    EXPECT_GT(disk->total, 0u);
    EXPECT_LE(disk->freeAvailable, disk->total);
    // A path that does not exist yields nullopt rather than figures for its parent's file system.
    EXPECT_EQ(platform::readDiskSpace((dir.path() / "missing").string()), std::nullopt);
}

}  // namespace
