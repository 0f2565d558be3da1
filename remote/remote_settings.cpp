// GET and PUT /api/v1/settings/remote-access.
#include "remote/remote_settings.h"

#include <array>
#include <utility>

#include "http/reply.h"
#include "remote/network_settings.h"
#include "remote/remote_devices.h"
#include "remote/request_body.h"
#include "settings/settings.h"

namespace remote {
namespace {

constexpr std::size_t kBodyLimit = 8192;
constexpr std::int64_t kMaxMbps = 100000;
/// The gateway's port on this machine, whatever the public port forwarded to it.
constexpr std::int64_t kPrivatePort = 8097;

constexpr std::string_view kPrivacy =
    "Media connects directly between this server and authorized devices. Sorvane does not relay media.";

std::expected<remoteAccessConfig, std::string> readConfig(const text::json& body) {
    remoteAccessConfig c;
    for (auto read : {text::readMember(body, "enabled", c.enabled), text::readMember(body, "manual_port", c.manualPort),
                      text::readMember(body, "public_port", c.publicPort),
                      text::readMember(body, "upload_mbps", c.uploadMbps),
                      text::readMember(body, "stream_bitrate_mbps", c.streamBitrateMbps)}) {
        if (!read) return std::unexpected(read.error());
    }
    return c;
}

void putRemoteAccess(server::server& s, http::response& w, http::request& r) {
    auto body = decodeBody(r, kBodyLimit);
    if (!body) return http::writeError(w, 400, "invalid remote access settings");
    auto config = readConfig(*body);
    if (!config) return http::writeError(w, 400, "invalid remote access settings");
    const remoteAccessConfig& c = *config;
    if (c.publicPort < 1 || c.publicPort > 65535 || c.uploadMbps < 0 || c.uploadMbps > kMaxMbps ||
        c.streamBitrateMbps < 0 || c.streamBitrateMbps > kMaxMbps) {
        return http::writeError(w, 400, "invalid remote access limit");
    }
    if (c.enabled && c.uploadMbps == 0) {
        return http::writeError(w, 400, "enter your measured internet upload speed before enabling remote access");
    }
    const std::array<std::pair<std::string_view, std::string>, 5> values = {{
        {"remote_enabled", c.enabled ? "true" : "false"},
        {"remote_manual_port", c.manualPort ? "true" : "false"},
        {"remote_public_port", std::to_string(c.publicPort)},
        {"remote_upload_mbps", std::to_string(c.uploadMbps)},
        {"remote_stream_bitrate_mbps", std::to_string(c.streamBitrateMbps)},
    }};
    for (const auto& [key, value] : values) {
        if (auto saved = settings::saveSetting(s, key, value); !saved) return http::writeError(w, 500, saved.error());
    }
    http::writeJSON(w, text::table({{"saved", true}}));
}

void getRemoteAccess(server::server& s, http::response& w) {
    remoteAccessConfig config = currentRemoteAccessConfig(s);
    std::int64_t devices = authorizedDeviceCount(s);
    remoteAccessState state = remoteAccessStatus(config.enabled, devices, config.manualPort);
    auto interfaces = networkInterfaces();
    http::writeJSON(w, text::table({
                           {"settings", toJSON(config)},
                           {"private_address", interfaces.empty() ? "Unavailable" : interfaces.front().label},
                           {"private_port", kPrivatePort},
                           {"public_address", "Automatic"},
                           {"status", state.status},
                           {"authorized_devices", devices},
                           {"gateway_ready", state.ready},
                           {"connection_mode", "direct_only"},
                           {"relay", false},
                           {"privacy", kPrivacy},
                       }));
}

}  // namespace

text::json toJSON(const remoteAccessConfig& config) {
    text::json out = text::json::object();
    out["enabled"] = config.enabled;
    out["manual_port"] = config.manualPort;
    out["public_port"] = config.publicPort;
    out["upload_mbps"] = config.uploadMbps;
    out["stream_bitrate_mbps"] = config.streamBitrateMbps;
    return out;
}

remoteAccessConfig currentRemoteAccessConfig(server::server& s) {
    remoteAccessConfig c;
    c.enabled = settings::boolSetting(s, "remote_enabled", false);
    c.manualPort = settings::boolSetting(s, "remote_manual_port", true);
    c.publicPort = settings::decimalValue(settings::setting(s, "remote_public_port", "8097"));
    c.uploadMbps = settings::decimalValue(settings::setting(s, "remote_upload_mbps", "0"));
    c.streamBitrateMbps = settings::decimalValue(settings::setting(s, "remote_stream_bitrate_mbps", "8"));
    return c;
}

remoteAccessState remoteAccessStatus(bool enabled, std::int64_t authorizedDevices, bool manualPort) {
    if (!enabled) return {false, "Remote access disabled"};
    if (authorizedDevices == 0) return {false, "Direct access needs an authorized device"};
    if (!manualPort) return {false, "Choose manual port forwarding to finish direct access"};
    return {true, "Direct gateway ready \u2014 external port must be forwarded and tested"};
}

void remoteAccessSettings(server::server& s, http::response& w, http::request& r) {
    if (r.method == "PUT") return putRemoteAccess(s, w, r);
    getRemoteAccess(s, w);
}

}  // namespace remote
