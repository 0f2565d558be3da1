// Cancel handles: how a request, a scan or a background task tells the work it started to stop.
//
// A cancelSource is owned by whoever may stop the work (the HTTP session, the scan registry);
// the work holds a cancelToken and either polls it or registers a cancelCallback, which runs once
// when the source fires (at once, on the registering thread, when it already has). Child processes
// and outgoing HTTP calls take a cancelToken and end early when it fires.
#pragma once

#include <stop_token>

namespace platform {

using cancelSource = std::stop_source;
using cancelToken = std::stop_token;
template <class Callback>
using cancelCallback = std::stop_callback<Callback>;

/// A token that never fires, for work that runs to its end (the start-up music repair).
inline cancelToken neverCancelled() { return {}; }

}  // namespace platform
