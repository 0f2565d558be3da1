// Sorvane Network: the home media server process.
#include <csignal>

#include "http/client.h"
#include "server/startup.h"

int main() {
    // A client that hangs up must cost only its own request, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    http::initClientLibrary();
    return server::run();
}
