// The source endpoints: browse a file server, save, list, edit, delete, scan and stop a source.
#pragma once

#include "http/request.h"
#include "http/response.h"
#include "server/server.h"

namespace sources {

/// POST /api/v1/sources/smb/browse: {"protocol":"SMB 3","directories":[smbDirectory...]}.
void browseSMB(server::server& s, http::response& w, http::request& r);

/// POST /api/v1/sources/smb: tests, stores (password sealed), connects and starts scanning a share.
void saveSMBSource(server::server& s, http::response& w, http::request& r);

/// GET /api/v1/sources: every source ordered by name.
void listSources(server::server& s, http::response& w, http::request& r);

/// PATCH /api/v1/sources/{id}: a new name and/or the enabled flag.
void updateSource(server::server& s, http::response& w, http::request& r);

/// DELETE /api/v1/sources/{id}: removes the source and its catalogue rows (never its files).
void deleteSource(server::server& s, http::response& w, http::request& r);

/// POST /api/v1/sources/{id}/scan: starts an incremental scan in the background.
void scanSource(server::server& s, http::response& w, http::request& r);

/// DELETE /api/v1/sources/{id}/scan: stops the source's running scan, if any.
void stopSourceScan(server::server& s, http::response& w, http::request& r);

/// Runs the incremental scan of source `id` on a new background thread bound to no request.
void startSourceScan(server::server& s, int64_t id);

}  // namespace sources
