// Notices clients that hang up while their request is still being handled, and fires that request's
// cancel handle. One thread waits on an epoll set of the sockets whose handler is running.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cancel.h"

namespace http {

class hangupWatcher {
public:
    hangupWatcher();
    ~hangupWatcher();
    hangupWatcher(const hangupWatcher&) = delete;
    hangupWatcher& operator=(const hangupWatcher&) = delete;

    /// Starts watching `fd`; `source` fires when the peer closes or resets the connection.
    void watch(int fd, platform::cancelSource source);
    /// Stops watching `fd` (before the socket is closed or read again).
    void unwatch(int fd);

private:
    void run();

    int epoll_ = -1;
    int wake_ = -1;
    std::mutex mu_;
    std::map<int, platform::cancelSource> watched_;
    std::thread thread_;
};

}  // namespace http
