// Sorvane Network: the home media server process.
#include <csignal>
#include <cstring>

#include "http/client.h"
#include "platform/smb_helper.h"
#include "server/startup.h"

int main(int argc, char** argv) {
    // The same executable serves as the single-threaded share helper (see platform/smb_helper.h).
    if (argc == 3 && std::strcmp(argv[1], platform::kShareHelperFlag) == 0) return platform::runShareHelper(argv[2]);
    // A client that hangs up must cost only its own request, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    http::initClientLibrary();
    return server::run();
}
