// Serves one file through the server's listener and static-file responder, so that the direct
// streaming path can be measured beside another web server on the same file.
//
//   static-file-server 127.0.0.1:18081 /path/to/big.mp4
//
// Every request path answers the file (ranges, conditionals) exactly as the media route does.
#include <csignal>
#include <cstdio>
#include <string>

#include "http/file_responder.h"
#include "http/server.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST:PORT FILE\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::string file = argv[2];
    auto listener = http::server::listen(argv[1]);
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().c_str());
        return 1;
    }
    std::string stopped = (*listener)->serve([&file](http::response& w, http::request& r) { http::serveFile(w, r, file); });
    std::fprintf(stderr, "%s\n", stopped.c_str());
    return 1;
}
