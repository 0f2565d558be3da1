// The direct-play handler: the root guard, then the static-file responder inside a playback entry.
#include "playback/direct_play.h"

#include <memory>

#include "catalog/file_access.h"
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
    if (!catalog::isSharePath(*path)) return http::serveFile(w, r, *path);

    // A share file streams through its helper, read chunk by chunk as the client takes it.
    auto file = catalog::openFile(*path);
    if (!file) return http::writeNotFound(w);
    std::shared_ptr<catalog::readableFile> open = std::move(*file);
    const catalog::fileInfo& info = open->info();
    http::readerContent reader{[open](int64_t offset, std::span<char> buffer) { return open->readAt(offset, buffer); },
                               info.size};
    http::serveContent(w, r, *path, static_cast<std::time_t>(info.modifiedMs / 1000), reader);
}

}  // namespace playback
