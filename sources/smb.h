// Network-share sources: the request the console sends, its validation, the connector operations
// on it (root, connect, browse, test), connecting a stored source and reconnecting all of them at
// start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "server/server.h"
#include "text/json.h"

namespace sources {

/// What the console sends to browse or save a share. JSON keys match the field names without
/// regard to letter case ("host", "Host").
struct smbRequest {
    std::string Name;
    std::string Host;
    std::string Username;
    std::string Password;
    std::string Share;
    std::string Folder;
};

/// Fills a request from a JSON object; fails when the value is not an object or a member holds
/// something other than a string (or null).
std::expected<smbRequest, std::string> readSMBRequest(const text::json& body);

/// One entry of a browse answer: a share or a folder.
struct smbDirectory {
    std::string Name;
    std::string Path;  ///< the same as Name
    bool IsDir = true;
};

/// {"Name","Path","IsDir"}.
text::json toJSON(const smbDirectory& d);

/// One source as listed to clients (never with its credentials).
struct smbSource {
    int64_t id = 0;
    std::string name;
    std::string type;
    std::string host;
    std::string share;
    std::string folder;
    std::string mountPath;
    bool enabled = false;
    std::string status;     ///< "connected" or "offline"
    std::string lastError;  ///< left out of the JSON when empty
    bool scanning = false;
};

/// {"id","name","type","host","share","folder","mount_path","enabled","status","last_error"?,"scanning"}.
text::json toJSON(const smbSource& source);

/// Checks a request (on trimmed copies): "invalid SMB server" for a host that fails the host
/// pattern, "invalid SMB path" for a share or folder with "..", a backslash, NUL, CR or LF.
std::optional<std::string> validateSMB(const smbRequest& request);

/// The source's root: "//host/share", then "/" and the folder trimmed of "/" and "\" (inner "\"
/// turned into "/") when that is not empty. Host and share are used as given.
std::string uncRoot(const smbRequest& request);

/// Signs in to the server with the request's credentials: to the share when one is given,
/// otherwise to the server itself.
std::expected<void, std::string> nativeSMBConnect(const smbRequest& request);

/// The server's disk shares (no share given), or the folders in the share's folder, by name.
std::expected<std::vector<smbDirectory>, std::string> nativeSMBBrowse(const smbRequest& request);

/// The names of every entry (files and folders) at the request's root.
std::expected<std::vector<std::string>, std::string> nativeSMBTest(const smbRequest& request);

/// Reaches the share and lists its root (nativeSMBTest).
std::expected<void, std::string> testSMB(const smbRequest& request);

/// Connects stored source `id`: signs in, checks that `mountPath` can be examined, marks the
/// source connected and clears its last_error.
std::expected<void, std::string> startSMBMount(server::server& s, int64_t id, const std::string& mountPath,
                                               const smbRequest& request);

/// Reconnects every enabled source, recording failures in last_error. Runs to its end; start-up
/// calls it on a background thread.
void restoreSMBMounts(server::server& s);

}  // namespace sources
