#include "server/routes.h"

#include "server/console.h"
#include "server/service_endpoints.h"

namespace server {

http::router buildRouter(server& s) {
    http::router mux;
    auto op = [&s](void (*handler)(server&, http::response&, http::request&)) {
        return [&s, handler](http::response& w, http::request& r) { handler(s, w, r); };
    };

    mux.handle("GET /ui-assets/", uiAssetsHandler);
    mux.handle("GET /api/v1/server", op(serverIdentity));
    mux.handle("GET /api/v1/health", op(health));
    mux.handle("GET /api/v1/config", op(config));
    // Library, metadata, settings, remote access, activity, sources, media, transcode and progress
    // routes are registered here by their subsystems as they are built.
    mux.handle("GET /", home);
    return mux;
}

}  // namespace server
