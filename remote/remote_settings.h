// The remote-access settings and the status the console shows for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "server/server.h"
#include "text/json.h"

namespace remote {

/// The remote-access settings. Only `enabled` changes what the gateway does; the rest is stored
/// and reported. Value-initialised members are what a PUT body that leaves a member out means.
struct remoteAccessConfig {
    bool enabled = false;                 ///< "enabled", remote_enabled
    bool manualPort = false;              ///< "manual_port", remote_manual_port
    std::int64_t publicPort = 0;          ///< "public_port", remote_public_port: 1 to 65535
    std::int64_t uploadMbps = 0;          ///< "upload_mbps", remote_upload_mbps: 0 to 100000
    std::int64_t streamBitrateMbps = 0;   ///< "stream_bitrate_mbps", remote_stream_bitrate_mbps: 0 to 100000
};

/// {"enabled","manual_port","public_port","upload_mbps","stream_bitrate_mbps"}.
text::json toJSON(const remoteAccessConfig& config);

/// The stored settings with their fallbacks: off, manual port, 8097, 0, 8.
remoteAccessConfig currentRemoteAccessConfig(server::server& s);

/// Whether the gateway is ready for devices, and the status text that says so or what is missing.
struct remoteAccessState {
    bool ready = false;
    std::string status;
};
remoteAccessState remoteAccessStatus(bool enabled, std::int64_t authorizedDevices, bool manualPort);

/// GET (status object) and PUT (store the settings) /api/v1/settings/remote-access.
void remoteAccessSettings(server::server& s, http::response& w, http::request& r);

}  // namespace remote
