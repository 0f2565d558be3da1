#include "server/startup.h"

#include <memory>
#include <string>
#include <thread>

#include "http/server.h"
#include "platform/paths.h"
#include "remote/remote_devices.h"
#include "remote/remote_gateway.h"
#include "server/request_log.h"
#include "server/routes.h"
#include "server/schema.h"
#include "server/server.h"
#include "settings/credential_key.h"
#include "sources/share_access.h"
#include "sources/smb.h"
#include "text/log.h"

namespace server {
namespace {

int fatal(const std::string& message) {
    text::logLine(message);
    return 1;
}

}  // namespace

int run() {
    // 1-2. Default folders, then the environment (an empty variable counts as unset).
    platform::platformPaths defaults = platform::platformDefaultPaths();
    std::string addr = platform::env("SORVANE_NETWORK_ADDR").value_or(":8096");
    std::string dataDir = platform::env("SORVANE_NETWORK_DATA").value_or(defaults.Data);
    std::string libraryDir = platform::env("SORVANE_NETWORK_LIBRARY").value_or(defaults.Library);
    std::string cacheDir = platform::env("SORVANE_NETWORK_CACHE").value_or(defaults.Cache);

    // 3. Data and cache folders; the library folder is never created (scans report it missing).
    if (auto made = platform::makeFolders(dataDir, 0750); !made) return fatal(made.error());
    if (auto made = platform::makeFolders(cacheDir, 0750); !made) return fatal(made.error());

    // 4-5. The database handle (opened lazily) and the record every handler works on.
    static server* const s = new server();  // lives as long as the process
    s->db = db::database::open(dataDir + "/sorvane-network.db");
    s->data = dataDir;
    s->library = libraryDir;
    s->cache = cacheDir;

    // 6. Schema.
    if (auto applied = applySchema(*s->db); !applied) return fatal(applied.error());

    // 7. Credential key, before anything reads a setting.
    if (auto key = settings::initCredentialKey(*s); !key) return fatal(key.error());

    // 8. Remote-device table.
    if (auto devices = remote::initRemoteAccess(*s); !devices) return fatal(devices.error());

    // 9. Share access through helper processes of this executable, then reconnection of the stored
    // sources in the background (a source is listed "offline" until it is reached).
    sources::initShareAccess(dataDir, "/proc/self/exe");
    std::thread([] { sources::restoreSMBMounts(*s); }).detach();
    // 10. Music catalogue repair, run to completion: added with music metadata.

    // 11. Router, shared by the main listener and the remote gateway.
    auto shared = std::make_shared<http::router>(buildRouter(*s));
    http::handlerFunc routes = [shared](http::response& w, http::request& r) { shared->serve(w, r); };

    // 12. Remote-access gateway, unless another process runs it. SORVANE_NETWORK_REMOTE_ADDR moves
    // it off its fixed port (tests).
    if (platform::env("SORVANE_NETWORK_REMOTE_GATEWAY").value_or("core") != "launcher") {
        std::string remoteAddr = platform::env("SORVANE_NETWORK_REMOTE_ADDR").value_or(std::string(remote::kDefaultRemoteAddress));
        remote::startRemoteGateway(*s, routes, logging, remoteAddr);
    }

    // 13-14. Announce, then serve with the request log around the router.
    text::logf("Sorvane Network listening on %s; library=%s", addr.c_str(), libraryDir.c_str());
    auto listener = http::server::listen(addr);
    if (!listener) return fatal(listener.error());
    std::string stopped = (*listener)->serve(logging(routes));
    return fatal(stopped);
}

}  // namespace server
