// The web console's page at "/" and its embedded asset tree under "/ui-assets/".
#pragma once

#include "http/request.h"
#include "http/response.h"

namespace server {

/// GET /: the console page for exactly "/", with caching switched off; every other path that no
/// route serves answers 404 "404 page not found".
void home(http::response& w, http::request& r);

/// GET /ui-assets/: the embedded asset tree, served from memory (no modification dates).
void uiAssetsHandler(http::response& w, http::request& r);

}  // namespace server
