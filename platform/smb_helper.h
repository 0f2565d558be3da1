// The share helper: the server's own executable started in helper mode, the one place that calls
// libsmbclient. The library may be used by only one thread per process, so each helper serves one
// (host, port, user) on a single thread, answering framed requests on an inherited socket.
#pragma once

#include <string>

namespace platform {

/// The first argument that starts the executable as a share helper: "--share-helper STATE_DIR",
/// with the socket to the server on descriptor 3.
inline constexpr const char* kShareHelperFlag = "--share-helper";

/// The descriptor a helper finds its socket on.
inline constexpr int kShareHelperFd = 3;

/// Runs the helper until the server hangs up; gives the process exit status. `stateDir` holds
/// the helper's own Samba client configuration and lock, cache and state folders, so neither the
/// user's nor the system's Samba configuration is read.
int runShareHelper(const std::string& stateDir);

/// The client configuration written into a helper's state folder: SMB 2.1 to 3, no NetBIOS, no
/// Kerberos, names resolved by the host's resolver, every folder inside `stateDir`.
std::string shareClientConfig(const std::string& stateDir);

}  // namespace platform
