// Direct play: a catalogue file streamed unchanged, with byte ranges, as a "Direct Play" entry.
#pragma once

#include "http/request.h"
#include "http/response.h"
#include "server/server.h"

namespace playback {

/// GET (and HEAD) /api/v1/media/{id}: resolves {id} with pathFor (any failure: 404 "404 page not
/// found", no entry), sets Content-Type from the extension table when it knows the extension, and
/// serves the file through the static-file responder (ranges, conditionals, sniffing). The
/// playback entry is "playing" from before the first byte until the response ends, however it
/// ends. No lock is held while bytes flow.
void media(server::server& s, http::response& w, http::request& r);

}  // namespace playback
