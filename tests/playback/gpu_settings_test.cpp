// nvidia-smi's GPU list and the validation of a transcoding settings save.
#include <gtest/gtest.h>

#include "playback/gpu.h"
#include "playback/transcoding_settings.h"
#include "playback_fixture.h"

namespace {

using playback::gpuChoice;

// Each line is index, name and uuid. Only the first two commas split, so later commas stay in the
// uuid, and fields are trimmed of spaces and carriage returns. Blank lines and lines with fewer
// than three fields, such as "garbage line" or "0, A", are skipped.
TEST(gpuList, parsesNvidiaSmiOutput) {
    struct {
        std::string name, output;
        std::vector<std::vector<std::string>> want;  // index, name, uuid
    } cases[] = {
        {"nothing", "", {}},
        {"one GPU", "0, NVIDIA GeForce RTX 3060, GPU-1a2b\n", {{"0", "NVIDIA GeForce RTX 3060", "GPU-1a2b"}}},
        {"CR line ends", "0, A, GPU-1\r\n1, B, GPU-2\r\n", {{"0", "A", "GPU-1"}, {"1", "B", "GPU-2"}}},
        {"commas stay in the uuid", "0,Name,uuid,with,commas", {{"0", "Name", "uuid,with,commas"}}},
        {"short and blank lines skipped", "\n  garbage line\n0, A\n\n2, C, GPU-3  \n", {{"2", "C", "GPU-3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> got;
        for (const gpuChoice& gpu : playback::parseGPUList(c.output)) got.push_back({gpu.index, gpu.name, gpu.uuid});
        EXPECT_EQ(got, c.want);
    }
}

// Passes every rule; each case below changes one or two fields of it, using the comma operator to
// make two assignments in one lambda.
playback::transcodeSettings valid() {
    playback::transcodeSettings s;
    s.mode = "auto";
    s.gpu_index = "0";
    s.preset = "balanced";
    s.audio = "aac";
    s.audio_bitrate = "192k";
    s.lan_policy = "direct_preferred";
    s.throttle_buffer = 60;
    return s;
}

// Only the first broken rule answers. The all-empty settings report the mode, and "audio before
// bitrate" breaks both audio rules yet gets the audio message. throttle_buffer is valid from 0 to
// 3600 inclusive, and max_background must not be negative. In these cases the GPU index is checked
// against the given list only in nvidia mode; cpu mode accepts index 9 and an empty list.
TEST(transcodeSettingsRules, firstBrokenRuleAnswers) {
    const std::vector<gpuChoice> oneGPU{{"0", "A", "GPU-1"}};
    struct {
        std::string name;
        void (*change)(playback::transcodeSettings&);
        std::vector<gpuChoice> gpus;
        std::optional<std::string> want;
    } cases[] = {
        {"valid auto", [](auto&) {}, {}, std::nullopt},
        {"empty", [](auto& s) { s = {}; }, {}, "invalid hardware mode"},
        {"mode", [](auto& s) { s.mode = "Auto"; }, {}, "invalid hardware mode"},
        {"preset", [](auto& s) { s.preset = "slow"; }, {}, "invalid preset"},
        {"audio before bitrate", [](auto& s) { s.audio = "mp3", s.audio_bitrate = "320k"; }, {}, "invalid audio mode"},
        {"bitrate", [](auto& s) { s.audio_bitrate = "320k"; }, {}, "invalid audio bitrate"},
        {"lan policy", [](auto& s) { s.lan_policy = "never"; }, {}, "invalid LAN policy"},
        {"throttle 3600", [](auto& s) { s.throttle_buffer = 3600; }, {}, std::nullopt},
        {"throttle 3601", [](auto& s) { s.throttle_buffer = 3601; }, {}, "invalid transcode limit"},
        {"throttle -1", [](auto& s) { s.throttle_buffer = -1; }, {}, "invalid transcode limit"},
        {"max_background -1", [](auto& s) { s.max_background = -1; }, {}, "invalid transcode limit"},
        {"nvidia without GPU", [](auto& s) { s.mode = "nvidia"; }, {}, "selected GPU is not available"},
        {"nvidia, GPU 0", [](auto& s) { s.mode = "nvidia"; }, oneGPU, std::nullopt},
        {"nvidia, GPU 1", [](auto& s) { s.mode = "nvidia", s.gpu_index = "1"; }, oneGPU,
         "selected GPU is not available"},
        {"cpu ignores the index", [](auto& s) { s.mode = "cpu", s.gpu_index = "9"; }, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = valid();
        c.change(settings);
        EXPECT_EQ(playback::validateTranscodeSettings(settings, c.gpus), c.want);
    }
}

// Decoding is strictly typed: a string where a number or boolean belongs, or 1.5 for an integer,
// fails the whole body. Unknown members are ignored, absent ones stay empty, and "null" decodes to
// defaults, while empty text, broken JSON and a non-object fail.
TEST(transcodeSettingsBody, readsTypedMembers) {
    auto full = playback::decodeTranscodeSettings(
        R"({"mode":"cpu","throttle_buffer":12,"hdr_tonemapping":true,"temp_directory":" /t ","unknown":1})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->mode, "cpu");
    EXPECT_EQ(full->throttle_buffer, 12);
    EXPECT_TRUE(full->hdr_tonemapping);
    EXPECT_EQ(full->temp_directory, " /t ");  // stored unchanged
    EXPECT_EQ(full->preset, "");

    for (const char* broken : {"", "{", "[1]", R"({"mode":1})", R"({"throttle_buffer":1.5})", R"({"max_cpu":"2"})",
                               R"({"disable_video":"true"})"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(playback::decodeTranscodeSettings(broken).has_value());
    }
    EXPECT_TRUE(playback::decodeTranscodeSettings("null").has_value());
}

class transcodeSettingsStore : public playback_testing::serverFixture {};

// With nothing stored, all 20 keys read as fallbacks. The temporary folders are checked only by
// their endings, since the start of each path depends on the environment.
TEST_F(transcodeSettingsStore, unsetKeysReadAsTheirFallbacks) {
    auto json = playback::toJSON(playback::readTranscodeSettings(s_));
    EXPECT_EQ(json.size(), 20u);
    EXPECT_EQ(json["mode"], "auto");
    EXPECT_EQ(json["gpu_index"], "0");
    EXPECT_EQ(json["throttle_buffer"], 60);
    EXPECT_EQ(json["hdr_tonemapping"], true);
    EXPECT_EQ(json["hardware_encode"], true);
    EXPECT_EQ(json["disable_video"], false);
    EXPECT_EQ(json["hevc_encoding"], "disabled");
    EXPECT_TRUE(json["temp_directory"].get<std::string>().ends_with("/Sorvane Network/cache/transcode"));
    EXPECT_TRUE(json["downloads_temp_directory"].get<std::string>().ends_with("/Sorvane Network/cache/downloads"));
}

}  // namespace
