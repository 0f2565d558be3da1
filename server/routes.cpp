/*
 * Maps method-and-path patterns to handlers and returns the finished router by value. Handlers
 * that need the server record are adapted by op, which binds the record into a plain request
 * handler. Several paths are registered once per method with the same function, which then tells
 * GET from PUT or POST itself. Segments in braces, such as {id} and {profile}, name the path parts
 * those handlers read.
 */
#include "server/routes.h"

#include "catalog/catalog_listing.h"
#include "catalog/overrides_progress.h"
#include "catalog/scan_handlers.h"
#include "playback/activity.h"
#include "playback/direct_play.h"
#include "playback/transcode.h"
#include "playback/transcoding_settings.h"
#include "remote/network_settings.h"
#include "remote/remote_devices.h"
#include "remote/remote_settings.h"
#include "server/console.h"
#include "server/service_endpoints.h"
#include "sources/source_endpoints.h"

namespace server {

http::router buildRouter(server& s) {
    http::router mux;
    // The closure holds the record by reference, which stays valid because start-up allocates it
    // once and never frees it. Each closure keeps its own copy of the function pointer.
    auto op = [&s](void (*handler)(server&, http::response&, http::request&)) {
        return [&s, handler](http::response& w, http::request& r) { handler(s, w, r); };
    };

    // uiAssetsHandler and home take no server record, so they are registered directly without op.
    mux.handle("GET /ui-assets/", uiAssetsHandler);
    mux.handle("GET /api/v1/server", op(serverIdentity));
    mux.handle("GET /api/v1/health", op(health));
    mux.handle("GET /api/v1/config", op(config));
    // One path with three methods covers a library scan: POST starts it, GET reports it, DELETE
    // stops it.
    mux.handle("POST /api/v1/library/scan", op(catalog::scan));
    mux.handle("GET /api/v1/library/scan", op(catalog::scanStatus));
    mux.handle("DELETE /api/v1/library/scan", op(catalog::stopScans));
    mux.handle("GET /api/v1/library", op(catalog::catalog));
    mux.handle("PATCH /api/v1/library/{id}/metadata", op(catalog::updateMetadata));
    // Library, metadata, settings, remote access, activity, sources, media, transcode and progress
    // routes are registered here by their subsystems as they are built.
    mux.handle("GET /api/v1/settings/transcoding", op(playback::transcodingSettings));
    mux.handle("PUT /api/v1/settings/transcoding", op(playback::transcodingSettings));
    mux.handle("GET /api/v1/settings/network", op(remote::networkSettings));
    mux.handle("PUT /api/v1/settings/network", op(remote::networkSettings));
    mux.handle("GET /api/v1/settings/remote-access", op(remote::remoteAccessSettings));
    mux.handle("PUT /api/v1/settings/remote-access", op(remote::remoteAccessSettings));
    mux.handle("GET /api/v1/remote/devices", op(remote::remoteDevices));
    mux.handle("POST /api/v1/remote/devices", op(remote::remoteDevices));
    mux.handle("DELETE /api/v1/remote/devices/{id}", op(remote::revokeRemoteDevice));
    mux.handle("GET /api/v1/activity/transcodes", op(playback::transcodeActivity));
    mux.handle("GET /api/v1/activity/playback", op(playback::playbackActivity));
    mux.handle("DELETE /api/v1/activity/playback/{id}", op(playback::stopPlayback));
    mux.handle("POST /api/v1/sources/smb/browse", op(sources::browseSMB));
    mux.handle("GET /api/v1/sources", op(sources::listSources));
    mux.handle("POST /api/v1/sources/smb", op(sources::saveSMBSource));
    mux.handle("PATCH /api/v1/sources/{id}", op(sources::updateSource));
    mux.handle("DELETE /api/v1/sources/{id}", op(sources::deleteSource));
    mux.handle("POST /api/v1/sources/{id}/scan", op(sources::scanSource));
    mux.handle("DELETE /api/v1/sources/{id}/scan", op(sources::stopSourceScan));
    mux.handle("GET /api/v1/media/{id}", op(playback::media));
    mux.handle("GET /api/v1/transcode/{id}", op(playback::transcode));
    // Progress is kept per profile and media item, matching the progress table's key (media_id,
    // profile).
    mux.handle("GET /api/v1/progress/{profile}/{id}", op(catalog::getProgress));
    mux.handle("PUT /api/v1/progress/{profile}/{id}", op(catalog::putProgress));
    // home answers only exactly "/" and gives 404 for any other path that reaches it.
    mux.handle("GET /", home);
    return mux;
}

}  // namespace server
