// The route table: every API path with the handler that serves it.
#pragma once

#include "http/router.h"
#include "server/server.h"

namespace server {

/// Builds the router with every route whose handler exists. The remote gateway is handed the same
/// router (without the request log) and decides itself which routes it lets through.
http::router buildRouter(server& s);

}  // namespace server
