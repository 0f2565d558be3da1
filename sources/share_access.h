// How the server reaches SMB shares: the one pool of share helpers, the share roots of connected
// sources with their credentials, and the share backend of the catalogue's file-access layer,
// which turns "//host[:port]/share/path" into requests to the right helper.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/smb_client.h"

namespace sources {

/// Starts share access: helpers are `helperProgram` (the server's executable) with state folders
/// under `dataDir`/share-helpers, and share paths of the file-access layer go to the share backend.
/// Called once, at start-up; later calls replace the pool.
void initShareAccess(const std::string& dataDir, const std::string& helperProgram);

/// The pool of share helpers; initShareAccess must have run.
platform::shareConnector& shareHelpers();

/// The login for `host` ("nas", "nas:4455") with the given credentials. Errors: "invalid SMB
/// port" for a port that is not 1 to 65535, and "IPv6 addresses are not supported".
std::expected<platform::shareLogin, std::string> shareLoginFor(std::string_view host, std::string user,
                                                               std::string password);

/// Makes the share files under `root` ("//host/share/folder") readable with `login` for source
/// `id`, replacing what the source had before.
void attachShareRoot(int64_t id, const std::string& root, const platform::shareLogin& login);

/// Forgets the root and credentials of source `id`.
void detachShareRoot(int64_t id);

}  // namespace sources
