// HTTP handlers of the library scan: start a full scan, read the scan state, stop running scans.
#pragma once

#include "http/request.h"
#include "http/response.h"
#include "server/server.h"

namespace catalog {

/// POST /api/v1/library/scan: runs a full scan inside the request and answers its final state,
/// or 500 with the scan's error text. The scan ends early on a stop or when the client goes away.
void scan(server::server& s, http::response& w, http::request& r);

/// GET /api/v1/library/scan: the last published scan state.
void scanStatus(server::server& s, http::response& w, http::request& r);

/// DELETE /api/v1/library/scan: fires every registered scan cancel handle and marks the published
/// state "Cancelled by user"; answers {"jobs_cancelled":n,"stopped":n>0}.
void stopScans(server::server& s, http::response& w, http::request& r);

}  // namespace catalog
