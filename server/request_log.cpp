/*
 * Times each request on the steady clock around the wrapped handler and logs one line once the
 * handler has returned.
 */
#include "server/request_log.h"

#include <chrono>

#include "text/duration.h"
#include "text/log.h"

namespace server {

http::handlerFunc logging(http::handlerFunc next) {
    return [next = std::move(next)](http::response& w, http::request& r) {
        auto started = std::chrono::steady_clock::now();
        next(w, r);
        // The steady clock cannot jump with wall-clock changes, so the elapsed time is never
        // negative.
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        text::logf("%s %s %s", r.method.c_str(), r.path.c_str(), text::formatDuration(elapsed).c_str());
    };
}

}  // namespace server
