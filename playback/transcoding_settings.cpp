// The transcoding settings endpoint, driven by one table of fields: JSON key, settings key,
// member and fallback, so reading, answering, decoding and saving cannot drift apart.
#include "playback/transcoding_settings.h"

#include <array>
#include <variant>

#include "http/reply.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace playback {
namespace {

// Request bodies larger than this are refused by readBody; the header documents the same
// 32768-byte cap for saves.
constexpr std::size_t kBodyLimit = 32768;
// Upper bound for throttle_buffer in validateTranscodeSettings; 0 to 3600 inclusive passes.
constexpr int64_t kMaxThrottleBuffer = 3600;

using member = std::variant<std::string transcodeSettings::*, int64_t transcodeSettings::*,
                            bool transcodeSettings::*>;

/// Which fallback a field has: a fixed text, or one of the default folders of this machine.
enum class fallbackKind { text, transcodeFolder, downloadsFolder };

// One row of the table that drives reading, answering, decoding and saving; json is the API key,
// key the settings key, target the member it fills. fallback is the text default, parsed per
// member type on reads; for the two folder rows it is empty and kind picks the folder instead.
struct field {
    const char* json;
    const char* key;
    member target;
    const char* fallback;
    fallbackKind kind = fallbackKind::text;
};

using T = transcodeSettings;
// Table order is the order of the JSON members, the order members are decoded and the order keys
// are saved.
const std::array<field, 20> kFields{{
    {"mode", "transcode_mode", &T::mode, "auto"},
    {"gpu_index", "transcode_gpu", &T::gpu_index, "0"},
    {"preset", "transcode_preset", &T::preset, "balanced"},
    {"audio", "transcode_audio", &T::audio, "aac"},
    {"audio_bitrate", "transcode_audio_bitrate", &T::audio_bitrate, "192k"},
    {"lan_policy", "transcode_lan_policy", &T::lan_policy, "direct_preferred"},
    {"temp_directory", "transcode_temp", &T::temp_directory, "", fallbackKind::transcodeFolder},
    {"downloads_temp_directory", "downloads_temp", &T::downloads_temp_directory, "", fallbackKind::downloadsFolder},
    {"throttle_buffer", "transcode_throttle", &T::throttle_buffer, "60"},
    {"background_preset", "transcode_background_preset", &T::background_preset, "fast"},
    {"hdr_tonemapping", "transcode_hdr", &T::hdr_tonemapping, "true"},
    {"tonemapping_algorithm", "transcode_tonemap_algorithm", &T::tonemapping_algorithm, "hable"},
    {"disable_video", "transcode_disable_video", &T::disable_video, "false"},
    {"hardware_decode", "transcode_hw_decode", &T::hardware_decode, "true"},
    {"hardware_encode", "transcode_hw_encode", &T::hardware_encode, "true"},
    {"hevc_encoding", "transcode_hevc", &T::hevc_encoding, "disabled"},
    {"hevc_optimization", "transcode_hevc_optimize", &T::hevc_optimization, "false"},
    {"max_gpu", "transcode_max_gpu", &T::max_gpu, "0"},
    {"max_cpu", "transcode_max_cpu", &T::max_cpu, "0"},
    {"max_background", "transcode_max_background", &T::max_background, "0"},
}};

// Folder defaults come from the platform at the time of each read, so only the text fallback is
// fixed in the table.
std::string fallbackOf(const field& f) {
    switch (f.kind) {
        case fallbackKind::transcodeFolder: return platform::platformDefaultPaths().TranscodeTemp;
        case fallbackKind::downloadsFolder: return platform::platformDefaultPaths().DownloadsTemp;
        case fallbackKind::text: break;
    }
    return f.fallback;
}

// Merges the lambdas given to it into one visitor, so std::visit calls the lambda whose parameter
// matches the member-pointer type held by the variant.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

// Exact, case-sensitive match against a fixed list; "Auto" is refused where "auto" is accepted.
bool oneOf(const std::string& value, std::initializer_list<const char*> accepted) {
    for (const char* candidate : accepted) {
        if (value == candidate) return true;
    }
    return false;
}

// Answers the stored settings plus the GPUs found now and whether an ffmpeg command is found, with
// no caching between requests.
void answerSettings(server::server& s, http::response& w, http::request& r) {
    text::json out = toJSON(readTranscodeSettings(s));
    text::json gpus = text::json::array();
    for (const gpuChoice& gpu : detectedGPUs(r.cancel)) gpus.push_back(toJSON(gpu));
    out["gpus"] = std::move(gpus);
    out["ffmpeg_available"] = platform::commandFound("ffmpeg");
    http::writeJSON(w, out);
}

}  // namespace

// Only string members pass through fallbackOf; integer and boolean rows always have a text
// fallback, such as "60" parsed by decimalValue or "true" compared to give the boolean default.
transcodeSettings readTranscodeSettings(server::server& s) {
    transcodeSettings out;
    for (const field& f : kFields) {
        std::visit(overloaded{
                       [&](std::string T::*m) { out.*m = settings::setting(s, f.key, fallbackOf(f)); },
                       [&](int64_t T::*m) { out.*m = settings::decimalValue(settings::setting(s, f.key, f.fallback)); },
                       [&](bool T::*m) { out.*m = settings::boolSetting(s, f.key, std::string_view(f.fallback) == "true"); },
                   },
                   f.target);
    }
    return out;
}

// The generic lambda deduces the member type, so each value goes into the JSON as a string,
// integer or boolean.
text::json toJSON(const transcodeSettings& settings) {
    text::json out = text::json::object();
    for (const field& f : kFields) {
        std::visit([&](auto T::*m) { out[f.json] = settings.*m; }, f.target);
    }
    return out;
}

// Decoding stops at the first member that readMember refuses and returns its error; the handler
// turns any such error into "invalid settings".
std::expected<transcodeSettings, std::string> decodeTranscodeSettings(std::string_view body) {
    auto value = text::decodeFirstValue(body);
    if (!value) return std::unexpected(value.error());
    transcodeSettings out;
    for (const field& f : kFields) {
        auto read = std::visit([&](auto T::*m) { return text::readMember(*value, f.json, out.*m); }, f.target);
        if (!read) return std::unexpected(read.error());
    }
    return out;
}

// Checks run in a fixed order and the first failure wins. Members other than these
// (background_preset, tonemapping_algorithm, hevc_encoding, the folders and booleans) are stored
// as sent.
std::optional<std::string> validateTranscodeSettings(const transcodeSettings& settings,
                                                     const std::vector<gpuChoice>& gpus) {
    if (!oneOf(settings.mode, {"auto", "nvidia", "cpu"})) return "invalid hardware mode";
    if (!oneOf(settings.preset, {"fast", "balanced", "quality"})) return "invalid preset";
    if (!oneOf(settings.audio, {"copy", "aac"})) return "invalid audio mode";
    if (!oneOf(settings.audio_bitrate, {"128k", "192k", "256k"})) return "invalid audio bitrate";
    if (!oneOf(settings.lan_policy, {"direct_preferred", "allow"})) return "invalid LAN policy";
    if (settings.throttle_buffer < 0 || settings.throttle_buffer > kMaxThrottleBuffer || settings.max_gpu < 0 ||
        settings.max_cpu < 0 || settings.max_background < 0) {
        return "invalid transcode limit";
    }
    // The GPU index is only checked for mode "nvidia": with GPU 0 alone detected, mode "nvidia"
    // and gpu_index "1" answers "selected GPU is not available", while mode "auto" with the same
    // index passes.
    if (settings.mode == "cpu" || settings.mode == "auto") return std::nullopt;
    for (const gpuChoice& gpu : gpus) {
        if (gpu.index == settings.gpu_index) return std::nullopt;
    }
    return "selected GPU is not available";
}

// Keys are passed to saveSetting one at a time in table order; on a failure the keys before it in
// the table have already been passed.
std::expected<void, std::string> saveTranscodeSettings(server::server& s, const transcodeSettings& settings) {
    for (const field& f : kFields) {
        std::string value = std::visit(overloaded{
                                           [&](std::string T::*m) { return settings.*m; },
                                           [&](int64_t T::*m) { return std::to_string(settings.*m); },
                                           [&](bool T::*m) { return std::string(settings.*m ? "true" : "false"); },
                                       },
                                       f.target);
        if (auto saved = settings::saveSetting(s, f.key, value); !saved) return saved;
    }
    return {};
}

void transcodingSettings(server::server& s, http::response& w, http::request& r) {
    // HEAD is the router's headers-only GET, not a save.
    if (r.method == "GET" || r.method == "HEAD") return answerSettings(s, w, r);

    // An oversized or unreadable body and an undecodable one both answer the same 400 "invalid
    // settings".
    auto body = r.readBody(kBodyLimit);
    if (!body) return http::writeError(w, 400, "invalid settings");
    auto decoded = decodeTranscodeSettings(*body);
    if (!decoded) return http::writeError(w, 400, "invalid settings");
    // The GPU list is read on every save, so a GPU removed since the page loaded cannot be chosen.
    if (auto broken = validateTranscodeSettings(*decoded, detectedGPUs(r.cancel))) {
        return http::writeError(w, 400, *broken);
    }
    // Validation runs before any key is saved, so a rule broken by the body answers 400 with no
    // saveSetting call.
    if (auto saved = saveTranscodeSettings(s, *decoded); !saved) return http::writeError(w, 500, saved.error());
    http::writeJSON(w, text::table({{"saved", true}}));
}

}  // namespace playback
