// The request log: one line per request, written when its reply has ended.
#pragma once

#include "http/router.h"

namespace server {

/// Wraps `next` so that every request is logged after it ends as "METHOD PATH ELAPSED"
/// (the URL path without query; elapsed time like 1.2345ms, 2.5s, 1m30.25s). A streaming reply
/// is logged when the stream ends, with its whole duration.
http::handlerFunc logging(http::handlerFunc next);

}  // namespace server
