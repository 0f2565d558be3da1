// The transcoding settings endpoint with a faked nvidia-smi: the GPU list, defaults, saves and the
// encoder a transcode picks in mode "auto".
#include <gtest/gtest.h>

#include <fstream>

#include "playback_support.h"

namespace {

using namespace playback_blackbox;

// The body every save test starts from. Its values differ from the defaults so a round trip proves
// each field was stored. `withMode` looks for the exact substrings `"mode":"auto"` and
// `"gpu_index":"0"`.
const std::string kValidSave =
    R"({"mode":"auto","gpu_index":"0","preset":"fast","audio":"aac","audio_bitrate":"256k",)"
    R"("lan_policy":"allow","temp_directory":"/srv/tmp","downloads_temp_directory":"","throttle_buffer":3600,)"
    R"("background_preset":"slow","hdr_tonemapping":false,"tonemapping_algorithm":"reinhard",)"
    R"("disable_video":true,"hardware_decode":false,"hardware_encode":false,"hevc_encoding":"enabled",)"
    R"("hevc_optimization":true,"max_gpu":2,"max_cpu":3,"max_background":4})";

// Replaces only the first occurrence of `from`. If `from` is absent, `find` returns npos, and
// `std::string::replace` throws `std::out_of_range` because npos is past the end.
std::string replaced(std::string body, const std::string& from, const std::string& to) {
    return body.replace(body.find(from), from.size(), to);
}

std::string withMode(const std::string& body, const std::string& mode, const std::string& gpu) {
    return replaced(replaced(body, "\"mode\":\"auto\"", "\"mode\":\"" + mode + "\""), "\"gpu_index\":\"0\"",
                    "\"gpu_index\":\"" + gpu + "\"");
}

TEST(transcodingSettings, defaultsWithoutNvidiaSmiAndARoundTrip) {
    // The tool folder lacks nvidia-smi, so the GPU list is empty while ffmpeg is reported as
    // available.
    toolFolder tools{"ffmpeg"};
    testing_support::tempDir programData;
    serverProcess server(testing_support::serverOptions{
        .env = {{"PATH", tools.path(false)}, {"ProgramData", programData.path().string()}}});
    const std::string program = programData.path().string() + "/Sorvane Network";

    auto defaults = server.get("/api/v1/settings/transcoding");
    EXPECT_EQ(defaults.status, 200);
    // The defaults place both temporary folders under "Sorvane Network/cache" in ProgramData. The
    // reply also carries the "gpus" and "ffmpeg_available" keys, which a save does not send.
    EXPECT_EQ(defaults.body,
              R"({"mode":"auto","gpu_index":"0","preset":"balanced","audio":"aac","audio_bitrate":"192k",)"
              R"("lan_policy":"direct_preferred","temp_directory":")" + program + R"(/cache/transcode",)"
              R"("downloads_temp_directory":")" + program + R"(/cache/downloads","throttle_buffer":60,)"
              R"("background_preset":"fast","hdr_tonemapping":true,"tonemapping_algorithm":"hable",)"
              R"("disable_video":false,"hardware_decode":true,"hardware_encode":true,"hevc_encoding":"disabled",)"
              R"("hevc_optimization":false,"max_gpu":0,"max_cpu":0,"max_background":0,"gpus":[],)"
              R"("ffmpeg_available":true})"
              "\n");

    // With no GPU listed, nvidia mode on GPU "0" is refused with 400, and nothing is stored.
    auto nvidia = server.request("PUT", "/api/v1/settings/transcoding", "", withMode(kValidSave, "nvidia", "0"));
    EXPECT_EQ(nvidia.status, 400);
    EXPECT_EQ(nvidia.body, "selected GPU is not available\n");

    // Every sent key must read back unchanged, with the one exception handled below. Keys that
    // only appear in the reply are not compared.
    auto saved = server.request("PUT", "/api/v1/settings/transcoding", "", kValidSave);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, "{\"saved\":true}\n");
    auto after = parseJSON(server.get("/api/v1/settings/transcoding").body);
    auto sent = parseJSON(kValidSave);
    for (const auto& [key, value] : sent.items()) {
        SCOPED_TRACE(key);
        // An empty folder is stored empty and reads as the default again.
        if (key == "downloads_temp_directory") {
            EXPECT_EQ(after[key], program + "/cache/downloads");
        } else {
            EXPECT_EQ(after[key], value);
        }
    }

    auto head = server.request("HEAD", "/api/v1/settings/transcoding");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "application/json");
}

// Each case gives a fake nvidia-smi output of "index, name, uuid" lines and the GPU list the
// server should build from it. The case also says whether nvidia mode on GPU 0 can then be saved.
TEST(transcodingSettings, gpuListFromNvidiaSmi) {
    struct {
        std::string name, script;
        std::string gpus;  // the "gpus" array as JSON
        bool nvidiaSaves;
    } cases[] = {
        {"one GPU", "echo '0, NVIDIA GeForce RTX 3060, GPU-5f1c'\n",
         R"([{"index":"0","name":"NVIDIA GeForce RTX 3060","uuid":"GPU-5f1c"}])", true},
        {"CR line ends", "printf '0, GPU A, GPU-aaaa\\r\\n1, GPU B, GPU-bbbb\\r\\n'\n",
         R"([{"index":"0","name":"GPU A","uuid":"GPU-aaaa"},{"index":"1","name":"GPU B","uuid":"GPU-bbbb"}])", true},
        {"driver error",
         "echo 'NVIDIA-SMI has failed because it could not communicate with the NVIDIA driver.'\nexit 9\n", "[]",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolFolder tools{};
        tools.script("nvidia-smi", c.script);
        // Each case starts its own server, with a PATH that finds only that case's nvidia-smi.
        serverProcess server(testing_support::serverOptions{.env = {{"PATH", tools.path(true)}}});
        auto settings = parseJSON(server.get("/api/v1/settings/transcoding").body);
        EXPECT_EQ(text::encodeJSON(settings["gpus"]), c.gpus);
        auto nvidia = server.request("PUT", "/api/v1/settings/transcoding", "", withMode(kValidSave, "nvidia", "0"));
        EXPECT_EQ(nvidia.status, c.nvidiaSaves ? 200 : 400) << nvidia.body;
        // GPU "7" is never listed, so it is refused in every case, including the ones where GPU 0
        // saves.
        auto absent = server.request("PUT", "/api/v1/settings/transcoding", "", withMode(kValidSave, "nvidia", "7"));
        EXPECT_EQ(absent.body, "selected GPU is not available\n");
    }
}

// The messages show the order of validation. An empty object fails on the mode first. Bad JSON, a
// string where a number belongs and a 40000-character body all give "invalid settings" before any
// field is checked.
TEST(transcodingSettings, rejectedSaves) {
    serverProcess server;
    struct {
        std::string name, body, message;
    } cases[] = {
        {"empty object", "{}", "invalid hardware mode"},
        {"malformed", "{\"mode\":", "invalid settings"},
        {"wrong type", R"({"mode":"cpu","throttle_buffer":"60"})", "invalid settings"},
        {"over the limit", "{\"mode\":\"" + std::string(40000, 'x') + "\"}", "invalid settings"},
        {"throttle 3601", replaced(kValidSave, "3600", "3601"), "invalid transcode limit"},
        {"audio before bitrate", replaced(replaced(kValidSave, "\"aac\"", "\"mp3\""), "256k", "320k"),
         "invalid audio mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = server.request("PUT", "/api/v1/settings/transcoding", "", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.message + "\n");
    }
    // Every refused save left the stored settings untouched, so the mode is still the default.
    EXPECT_EQ(parseJSON(server.get("/api/v1/settings/transcoding").body)["mode"], "auto");  // nothing stored
}

TEST(transcodingSettings, autoModeEncodesOnADetectedGPU) {
    toolFolder tools{};
    tools.script("nvidia-smi", "echo '0, NVIDIA T400, GPU-1'\n");
    // No NVENC here: an ffmpeg that notes its arguments and fails like one without the encoder.
    tools.script("ffmpeg", "echo \"$*\" > '" + tools.file("ffmpeg.args").string() + "'\nexit 1\n");
    serverProcess server(testing_support::serverOptions{.env = {{"PATH", tools.path(true)}}});
    std::ofstream(server.library() / "Film.mkv") << "x";
    const std::string id = insertMedia(server, server.library() / "Film.mkv", "Film");

    // The reply is 200 even though ffmpeg fails, because the status is sent before the encoder
    // runs.
    EXPECT_EQ(server.get("/api/v1/transcode/" + id).status, 200);
    std::ifstream args(tools.file("ffmpeg.args"));
    std::string line;
    std::getline(args, line);
    // In auto mode, a GPU listed by nvidia-smi selects NVENC on index 0. The default "balanced"
    // preset maps to "p4".
    EXPECT_NE(line.find("-c:v h264_nvenc -gpu 0 -preset p4"), std::string::npos) << line;
    auto session = transcodeList(server)[0];
    EXPECT_EQ(session["video"], "h264_nvenc");
    EXPECT_EQ(session["encode"], "NVIDIA GPU / NVENC \u2022 balanced");
    // The nonzero exit becomes a failed session with error "exit status 1".
    EXPECT_EQ(session["state"], "failed");
    EXPECT_EQ(session["error"], "exit status 1");
}

}  // namespace
