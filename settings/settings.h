// The settings store: administrator settings as key/value pairs in app_settings, every value
// sealed with the credential key, read at the time of use so a change applies to the next request.
//
// Keys and their fallbacks, by owner:
// - transcoding: transcode_mode "auto", transcode_gpu "0", transcode_preset "balanced",
//   transcode_audio "aac", transcode_audio_bitrate "192k", transcode_lan_policy
//   "direct_preferred", transcode_temp and downloads_temp (the default transcode and downloads
//   folders), transcode_throttle "60", transcode_background_preset "fast", transcode_hdr true,
//   transcode_tonemap_algorithm "hable", transcode_disable_video false, transcode_hw_decode true,
//   transcode_hw_encode true, transcode_hevc "disabled", transcode_hevc_optimize false,
//   transcode_max_gpu, transcode_max_cpu and transcode_max_background "0";
// - network: network_client "ipv4", network_secure "preferred", network_cert_location,
//   network_cert_key and network_cert_domain empty, network_interface "auto",
//   network_strict_tls false, network_discovery true, network_remote_streams "0", network_lan
//   empty, network_pause_minutes "15", network_wan_as_lan false, network_relay false,
//   network_access_urls and network_auth_allowlist empty, network_webhooks false;
// - remote access: remote_enabled false, remote_manual_port true, remote_public_port "8097",
//   remote_upload_mbps "0", remote_stream_bitrate_mbps "8";
// - provider keys tmdb_api_key, tvdb_api_key, fanart_api_key, theaudiodb_api_key: no fallback
//   (empty means not configured).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "server/server.h"

namespace settings {

/// The value stored under `key`, or `fallback` when there is no row, the row cannot be read or
/// opened (for example after the credential key was replaced), or the value is empty. Never fails.
std::string setting(server::server& s, std::string_view key, std::string_view fallback);

/// Seals `value` (even an empty one) and stores it under `key`, replacing any earlier value and
/// stamping updated_at with the current UTC time. Gives the sealing or database error.
std::expected<void, std::string> saveSetting(server::server& s, std::string_view key, std::string_view value);

/// The key read as a boolean: "1", "t", "T", "TRUE", "true", "True" are true; any other stored
/// text, "yes" included, is false; an absent or unreadable value gives `fallback`.
bool boolSetting(server::server& s, std::string_view key, bool fallback);

/// The plain decimal reading of an integer setting's text (an optional sign, then digits);
/// anything else, or a value outside 64 bits, counts as 0.
std::int64_t decimalValue(std::string_view text);

}  // namespace settings
