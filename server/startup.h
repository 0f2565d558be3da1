// Start-up: folders and environment, the database and its schema, the server record, the router
// and the listener, in a fixed order.
#pragma once

namespace server {

/// Starts the server and serves until the listener fails. Gives the process exit status: 1 for a
/// fatal start-up or listener failure (after logging its text); it does not return otherwise.
int run();

}  // namespace server
