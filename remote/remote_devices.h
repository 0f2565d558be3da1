// Devices authorized for the remote-access gateway: the device table, their tokens and the
// endpoints that create, list and revoke them.
//
// A device token is 32 random bytes in unpadded URL-safe base64 (43 characters). It exists in the
// clear only in the reply that creates the device; the table keeps its SHA-256 hash.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "server/server.h"
#include "text/json.h"

namespace remote {

/// One authorized device as the device list shows it.
struct remoteDevice {
    std::int64_t id = 0;
    std::string name;
    std::string createdAt;   ///< RFC 3339 UTC
    std::string lastUsedAt;  ///< RFC 3339 UTC; empty until the first authorized request
};

/// {"id","name","created_at","last_used_at"}.
text::json toJSON(const remoteDevice& device);

/// Start-up: creates the remote_devices table when missing. An error is fatal to start-up.
std::expected<void, std::string> initRemoteAccess(server::server& s);

/// A new device token, or the random source's error.
std::expected<std::string, std::string> randomRemoteToken();

/// The stored form of a token: its SHA-256 digest in lower-case hexadecimal.
std::string remoteTokenHash(std::string_view token);

/// The id of the device whose token this is, nullopt when none matches, or the error of reading
/// the table. Every row is compared in constant time, so the time taken does not tell how much
/// of a guessed token was right.
std::expected<std::optional<std::int64_t>, std::string> deviceForToken(server::server& s, std::string_view token);

/// Number of authorized devices; 0 when the table cannot be read.
std::int64_t authorizedDeviceCount(server::server& s);

/// GET /api/v1/remote/devices (newest first) and POST (authorize a device, body {"name"}).
void remoteDevices(server::server& s, http::response& w, http::request& r);

/// DELETE /api/v1/remote/devices/{id}: 204, or 404 "device not found".
void revokeRemoteDevice(server::server& s, http::response& w, http::request& r);

}  // namespace remote
