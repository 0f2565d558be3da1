// The direct-play handler: the root guard, then the static-file responder inside a playback entry.
#include "playback/direct_play.h"

#include "http/file_responder.h"
#include "http/mime.h"
#include "http/reply.h"
#include "playback/activity.h"
#include "playback/media_path.h"

namespace playback {

void media(server::server& s, http::response& w, http::request& r) {
    const std::string id = r.pathValue("id");
    auto path = pathFor(s, id);
    if (!path) return http::writeNotFound(w);

    if (std::string type = http::typeByExtension(http::extensionOf(*path)); !type.empty()) {
        w.header().set(http::bhttp::field::content_type, type);
    }
    // pathFor accepted the id, so it parses.
    playbackScope entry(s, r, *parseMediaID(id), kDirectPlayMode);
    http::serveFile(w, r, *path);
}

}  // namespace playback
