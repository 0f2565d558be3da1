// The transcoder's argument list. Its order is part of the contract: the seek comes before the
// input so ffmpeg seeks in the input, and the mux options keep the start-up latency low and let a
// player join the stream at any packet.
#include "playback/transcode_plan.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "playback/media_path.h"
#include "settings/settings.h"

namespace playback {
namespace {

constexpr const char* kSeparator = " \u2022 ";

struct presetRow {
    std::string_view name;
    std::string_view nvenc;
    std::string_view x264;
};
constexpr presetRow kPresets[] = {
    {"fast", "p2", "ultrafast"},
    {"balanced", "p4", "veryfast"},
    {"quality", "p6", "medium"},
};

/// The preset row for a setting; a name outside the table gives empty presets, which ffmpeg
/// rejects (the endpoint never stores such a name).
presetRow presetFor(std::string_view name) {
    for (const presetRow& row : kPresets) {
        if (row.name == name) return row;
    }
    return {};
}

/// "0.905" for 905: the start in seconds with exactly three decimals.
std::optional<std::string> seekSeconds(const std::optional<std::string>& startMs) {
    if (!startMs) return std::nullopt;
    auto ms = parseMediaID(*startMs);
    if (!ms || *ms < 1) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(*ms / 1000),
                  static_cast<long long>(*ms % 1000));
    return text;
}

/// The cap in megabits per second, when it is a finite number above 0 whose rates fit 64 bits.
std::optional<double> bitrateCap(const std::optional<std::string>& maxBitrateMbps) {
    if (!maxBitrateMbps) return std::nullopt;
    std::string_view digits = *maxBitrateMbps;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double mbps = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mbps);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!std::isfinite(mbps) || mbps <= 0 || mbps * 2000 >= 9.2e18) return std::nullopt;
    return mbps;
}

std::string kilobits(double value) { return std::to_string(static_cast<int64_t>(value)) + "k"; }

}  // namespace

transcodeChoices transcodeChoice(server::server& s) {
    return transcodeChoices{
        .mode = settings::setting(s, "transcode_mode", "auto"),
        .gpu = settings::setting(s, "transcode_gpu", "0"),
        .preset = settings::setting(s, "transcode_preset", "balanced"),
        .audio = settings::setting(s, "transcode_audio", "aac"),
        .audioBitrate = settings::setting(s, "transcode_audio_bitrate", "192k"),
        .lanPolicy = settings::setting(s, "transcode_lan_policy", "direct_preferred"),
    };
}

bool usesNVENC(std::string_view mode, const std::function<bool()>& gpuPresent) {
    if (mode == "cpu") return false;
    if (mode == "auto") return gpuPresent();
    return true;
}

transcodePlan planTranscode(const std::string& path, const std::optional<std::string>& startMs,
                            const std::optional<std::string>& maxBitrateMbps, const transcodeChoices& choice,
                            bool nvenc) {
    transcodePlan plan;
    auto& args = plan.args;
    args = {"-hide_banner", "-loglevel", "error"};
    if (auto seek = seekSeconds(startMs)) args.insert(args.end(), {"-ss", *seek});
    args.insert(args.end(), {"-i", path, "-map", "0:v:0", "-map", "0:a:0?"});

    const presetRow preset = presetFor(choice.preset);
    if (nvenc) {
        args.insert(args.end(), {"-c:v", "h264_nvenc", "-gpu", choice.gpu, "-preset", std::string(preset.nvenc)});
        plan.video = "h264_nvenc";
        plan.encode = "NVIDIA GPU / NVENC" + std::string(kSeparator) + choice.preset;
    } else {
        args.insert(args.end(), {"-c:v", "libx264", "-preset", std::string(preset.x264)});
        plan.video = "libx264";
        plan.encode = "CPU / software" + std::string(kSeparator) + choice.preset;
    }

    if (auto mbps = bitrateCap(maxBitrateMbps)) {
        std::string rate = kilobits(1000 * *mbps);
        args.insert(args.end(), {"-b:v", rate, "-maxrate", rate, "-bufsize", kilobits(2000 * *mbps)});
        plan.video += kSeparator + rate;
    }

    if (choice.audio == "copy") {
        args.insert(args.end(), {"-c:a", "copy"});
        plan.audio = "copy / no audio transcode";
    } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", choice.audioBitrate, "-ac", "2", "-ar", "48000"});
        plan.audio = "aac stereo / 48 kHz / " + choice.audioBitrate;
    }

    args.insert(args.end(), {"-mpegts_flags", "+resend_headers", "-muxdelay", "0", "-muxpreload", "0", "-f",
                             "mpegts", "pipe:1"});
    return plan;
}

}  // namespace playback
