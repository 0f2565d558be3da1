// The gateway's allow-list, its per-request check and its listener.
#include "remote/remote_gateway.h"

#include <boost/url/pct_string_view.hpp>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "http/reply.h"
#include "http/tls_server.h"
#include "remote/remote_certificate.h"
#include "remote/remote_devices.h"
#include "settings/settings.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace remote {
namespace {

struct allowedRoute {
    std::string_view method;
    std::string_view path;
};

constexpr std::array<allowedRoute, 13> kAllowed = {{
    {"GET", "/api/v1/server"},
    {"GET", "/api/v1/library"},
    {"GET", "/api/v1/library/{id}/poster"},
    {"GET", "/api/v1/library/{id}/backdrop"},
    {"GET", "/api/v1/media/{id}"},
    {"GET", "/api/v1/transcode/{id}"},
    {"GET", "/api/v1/progress/{profile}/{id}"},
    {"PUT", "/api/v1/progress/{profile}/{id}"},
    {"GET", "/api/v1/tv/series-art"},
    {"GET", "/api/v1/tv/series-backdrop"},
    {"GET", "/api/v1/tv/season-art"},
    {"GET", "/api/v1/music/artist-art"},
    {"GET", "/api/v1/music/album-art"},
}};

constexpr std::string_view kBearer = "Bearer ";

/// The '/'-separated segments of a path after its leading '/', empty ones included.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

bool pathMatches(std::string_view pattern, std::string_view rawPath) {
    if (!rawPath.starts_with('/')) return false;
    auto want = segments(pattern.substr(1));
    auto have = segments(rawPath.substr(1));
    if (want.size() != have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i].starts_with('{')) {
            if (have[i].empty()) return false;
            continue;
        }
        // Literal segments compare unescaped, as the router compares them.
        auto decoded = boost::urls::make_pct_string_view(have[i]);
        if (!decoded || decoded->decode() != want[i]) return false;
    }
    return true;
}

std::string now() { return text::rfc3339UTC(std::chrono::system_clock::now()); }

}  // namespace

bool remotePlaybackPath(std::string_view method, std::string_view rawPath) {
    for (const allowedRoute& route : kAllowed) {
        bool methodOK = method == route.method || (route.method == "GET" && method == "HEAD");
        if (methodOK && pathMatches(route.path, rawPath)) return true;
    }
    return false;
}

http::handlerFunc remotePlaybackGateway(server::server& s, http::handlerFunc next) {
    return [&s, next = std::move(next)](http::response& w, http::request& r) {
        if (!settings::boolSetting(s, "remote_enabled", false)) return http::writeError(w, 503, "remote access disabled");
        if (!remotePlaybackPath(r.method, r.rawPath)) {
            return http::writeError(w, 403, "remote administration is not available");
        }
        std::string header = r.header(http::bhttp::field::authorization);
        std::string_view token = header;
        if (token.starts_with(kBearer)) token.remove_prefix(kBearer.size());
        token = text::trimSpace(token);
        if (token.empty()) return http::writeError(w, 401, "remote device authorization required");
        auto device = deviceForToken(s, token);
        if (!device) return http::writeError(w, 503, "authorization unavailable");
        if (!*device) return http::writeError(w, 401, "remote device authorization rejected");
        // A failed stamp costs only the "last used" display; the request itself is authorized.
        (void)s.db->execute("UPDATE remote_devices SET last_used_at=? WHERE id=?", now(), **device);
        next(w, r);
    };
}

void startRemoteGateway(server::server& s, http::handlerFunc routes, const handlerWrapper& requestLog,
                        std::string_view address) {
    auto files = ensureRemoteCertificate(s.data);
    if (!files) return;
    http::tlsOptions options;
    options.certificateFile = files->certificate;
    options.keyFile = files->key;
    auto listener = http::tlsServer::listen(address, options);
    if (!listener) return;
    // Like the server record, the gateway lives until the process ends.
    http::tlsServer* gateway = listener->release();
    http::handlerFunc chain = requestLog(remotePlaybackGateway(s, std::move(routes)));
    std::thread([gateway, chain = std::move(chain)] { gateway->serve(chain); }).detach();
}

}  // namespace remote
