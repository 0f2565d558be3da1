// The transcoder's argument list, encoder choice and session retention.
#include <gtest/gtest.h>

#include <algorithm>

#include "playback/transcode.h"
#include "playback/transcode_plan.h"

namespace {

using args = std::vector<std::string>;

// Baseline choices that each test copies and then changes. With these values the software plan
// uses libx264 at the balanced preset and AAC at 192k, as the first test pins down word by word.
const playback::transcodeChoices kDefaults{"auto", "0", "balanced", "aac", "192k", "direct_preferred"};

// True when `run` appears in `list` as one unbroken, in-order slice. This lets an option and its
// value be checked as a pair instead of each word matching anywhere.
bool containsRun(const args& list, const args& run) {
    return std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

// True when `word` appears anywhere in `list`. The tests use it to prove an option is absent.
bool containsWord(const args& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The last argument false selects the software encoder. With no start and no cap the list has no
// "-ss" and no "-b:v". The path with a space stays one argument, with no quoting added.
TEST(transcodePlan, softwareDefaultsInExactOrder) {
    auto plan = playback::planTranscode("/lib/a b.mkv", std::nullopt, std::nullopt, kDefaults, false);
    EXPECT_EQ(plan.args, (args{"-hide_banner", "-loglevel", "error", "-i", "/lib/a b.mkv", "-map", "0:v:0", "-map",
                               "0:a:0?", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-b:a", "192k",
                               "-ac", "2", "-ar", "48000", "-mpegts_flags", "+resend_headers", "-muxdelay", "0",
                               "-muxpreload", "0", "-f", "mpegts", "pipe:1"}));
    EXPECT_EQ(plan.video, "libx264");
    EXPECT_EQ(plan.audio, "aac stereo / 48 kHz / 192k");
    EXPECT_EQ(plan.encode, "CPU / software \u2022 balanced");
}

TEST(transcodePlan, nvencWithSeekCapAndCopiedAudio) {
    auto choice = kDefaults;
    choice.gpu = "1";
    choice.preset = "quality";
    choice.audio = "copy";
    // The flag true selects NVENC. The start "905" ms becomes "-ss 0.905" before "-i", and the cap
    // "8" Mbps becomes an 8000k rate with a 16000k buffer, twice the rate. Copied audio also drops
    // the "-b:a", "-ac" and "-ar" options.
    auto plan = playback::planTranscode("/x.mkv", "905", "8", choice, true);
    EXPECT_EQ(plan.args, (args{"-hide_banner", "-loglevel", "error", "-ss", "0.905", "-i", "/x.mkv", "-map", "0:v:0",
                               "-map", "0:a:0?", "-c:v", "h264_nvenc", "-gpu", "1", "-preset", "p6", "-b:v", "8000k",
                               "-maxrate", "8000k", "-bufsize", "16000k", "-c:a", "copy", "-mpegts_flags",
                               "+resend_headers", "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts", "pipe:1"}));
    EXPECT_EQ(plan.video, "h264_nvenc \u2022 8000k");
    EXPECT_EQ(plan.audio, "copy / no audio transcode");
    EXPECT_EQ(plan.encode, "NVIDIA GPU / NVENC \u2022 quality");
}

// Each preset name maps to one x264 preset and one NVENC preset; the same choice is planned with
// the flag off and then on.
TEST(transcodePlan, presetTable) {
    struct {
        std::string preset, x264, nvenc;
    } cases[] = {{"fast", "ultrafast", "p2"}, {"balanced", "veryfast", "p4"}, {"quality", "medium", "p6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        auto choice = kDefaults;
        choice.preset = c.preset;
        EXPECT_TRUE(containsRun(playback::planTranscode("/x", {}, {}, choice, false).args, {"-preset", c.x264}));
        EXPECT_TRUE(containsRun(playback::planTranscode("/x", {}, {}, choice, true).args, {"-preset", c.nvenc}));
    }
}

// The start is whole milliseconds turned into seconds with three decimals: "61000" gives "61.000"
// and "1" gives "0.001". A leading plus is accepted. Zero, negative, fractional, non-numeric,
// empty and absent values give no "-ss" at all.
TEST(transcodePlan, startPosition) {
    struct {
        std::optional<std::string> startMs;
        std::optional<std::string> want;  // the "-ss" value, or none
    } cases[] = {
        {"1", "0.001"},      {"905", "0.905"}, {"61000", "61.000"}, {"+1500", "1.500"},
        {"0", std::nullopt}, {"-5", std::nullopt}, {"abc", std::nullopt}, {"1.5", std::nullopt},
        {"", std::nullopt},  {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startMs.value_or("(absent)"));
        auto plan = playback::planTranscode("/x", c.startMs, {}, kDefaults, false);
        if (c.want) {
            // Matching from "error" through "-i" fixes the seek right after the log options and
            // before the input.
            EXPECT_TRUE(containsRun(plan.args, {"error", "-ss", *c.want, "-i", "/x"}));
        } else {
            EXPECT_FALSE(containsWord(plan.args, "-ss"));
        }
    }
}

// The cap is megabits per second scaled to whole kilobits: "0.3333" gives 333k with a 666k buffer,
// and "1e1" is read as 10. Non-numeric, zero, negative, infinite, NaN and trailing-space values
// add no rate options and leave the video label as the bare encoder name.
TEST(transcodePlan, bitrateCap) {
    struct {
        std::string mbps;
        std::string rate, buffer;  // empty: no rate options
    } cases[] = {
        {"8", "8000k", "16000k"}, {"2.5", "2500k", "5000k"}, {"0.3333", "333k", "666k"}, {"1e1", "10000k", "20000k"},
        {"abc", "", ""},          {"0", "", ""},             {"-2", "", ""},             {"inf", "", ""},
        {"nan", "", ""},          {"8 ", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mbps);
        auto plan = playback::planTranscode("/x", {}, c.mbps, kDefaults, false);
        if (c.rate.empty()) {
            EXPECT_FALSE(containsWord(plan.args, "-b:v"));
            EXPECT_EQ(plan.video, "libx264");
        } else {
            EXPECT_TRUE(containsRun(plan.args, {"-b:v", c.rate, "-maxrate", c.rate, "-bufsize", c.buffer}));
        }
    }
}

// Only "auto" calls the probe, and then follows its answer. "cpu" never uses NVENC, while "nvidia"
// and any unrecognised mode use it without probing.
TEST(transcodePlan, encoderChoiceProbesOnlyInAutoMode) {
    struct {
        std::string mode;
        bool gpu, want, probed;
    } cases[] = {
        {"cpu", true, false, false},   {"auto", false, false, true}, {"auto", true, true, true},
        {"nvidia", false, true, false}, {"other", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        bool probed = false;
        // The comma expression records that the probe ran, then returns the case's GPU answer.
        EXPECT_EQ(playback::usesNVENC(c.mode, [&] { return probed = true, c.gpu; }), c.want);
        EXPECT_EQ(probed, c.probed);
    }
}

// Every id has the same width ("1-1000" to "1-1029"), so the map's string order matches the order
// of n.
std::string sessionID(int n) { return "1-" + std::to_string(1000 + n); }

// Each session is added as running and marked finished before the prune. Once the table passes 25
// entries, each call trims it back, so thirty runs end with 25.
TEST(transcodeRetention, thirtySequentialRunsLeaveTwentyFive) {
    std::map<std::string, playback::transcodeSession> table;
    for (int n = 0; n < 30; ++n) {
        table[sessionID(n)] = {.id = sessionID(n), .state = "running"};
        table[sessionID(n)].state = n % 2 ? "completed" : "failed";
        playback::pruneTranscodes(table);
    }
    EXPECT_EQ(table.size(), 25u);
}

TEST(transcodeRetention, removesAtMostOneFinishedSessionAndNeverARunningOne) {
    std::map<std::string, playback::transcodeSession> table;
    // Running sessions are never removed, even when the table holds more than 25 of them.
    for (int n = 0; n < 28; ++n) table[sessionID(n)] = {.id = sessionID(n), .state = "running"};
    playback::pruneTranscodes(table);
    EXPECT_EQ(table.size(), 28u);

    table[sessionID(5)].state = "completed";
    table[sessionID(9)].state = "failed";
    // With two finished sessions over the limit, one call removes one of them: session 5 goes and
    // session 9 stays.
    playback::pruneTranscodes(table);
    EXPECT_EQ(table.size(), 27u);
    EXPECT_FALSE(table.contains(sessionID(5)));
    EXPECT_TRUE(table.contains(sessionID(9)));
}

}  // namespace
