// The remote-access gateway: a second, TLS-only listener for family devices away from home. It
// lets through only the routes needed to browse, fetch artwork, play, transcode and save
// progress, only while remote access is switched on, and only for requests that carry the token
// of an authorized device.
#pragma once

#include <functional>
#include <string_view>

#include "http/router.h"
#include "server/server.h"

namespace remote {

/// The gateway's listen address unless SORVANE_NETWORK_REMOTE_ADDR names another.
inline constexpr std::string_view kDefaultRemoteAddress = ":8097";

/// Whether a request may pass the gateway: its method (GET routes also admit HEAD) and its
/// still-escaped path without query match an allowed route segment by segment, the way the router
/// matches them, a "{name}" segment standing for one non-empty segment.
bool remotePlaybackPath(std::string_view method, std::string_view rawPath);

/// Wraps `next` with the gateway's per-request check: 503 "remote access disabled" while the
/// remote_enabled setting is off, 403 off the allow-list, 401 without a token or with one no
/// device holds, 503 when the device table cannot be read. An authorized request stamps its
/// device's last_used_at and goes to `next` unchanged.
http::handlerFunc remotePlaybackGateway(server::server& s, http::handlerFunc next);

/// Something that wraps a handler, such as the request log.
using handlerWrapper = std::function<http::handlerFunc(http::handlerFunc)>;

/// Start-up: ensures the certificate in the data folder, listens with TLS on `address` (10 s to
/// read a head, 120 s idle on kept-alive connections, no overall limit) and serves
/// requestLog(remotePlaybackGateway(routes)) on a background thread. A certificate or listen
/// failure leaves the server without a gateway, unreported.
void startRemoteGateway(server::server& s, http::handlerFunc routes, const handlerWrapper& requestLog,
                        std::string_view address);

}  // namespace remote
