/*
 * Cancels a running request when its client hangs up. watch pairs a socket with a cancel source
 * and adds it to an epoll set, and a background thread fires that source on the first hang-up and
 * forgets the socket. The map and the set change only under the mutex, so unwatch and the thread
 * never both handle one entry. An eventfd in the set wakes the thread so the destructor can join
 * it.
 */
#include "http/hangup_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace http {

hangupWatcher::hangupWatcher() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) throw std::runtime_error("cannot create the hang-up watcher");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { run(); });
}

hangupWatcher::~hangupWatcher() {
    std::uint64_t one = 1;
    // A nonzero counter makes the wake descriptor readable, which ends run before the join.
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(epoll_);
    ::close(wake_);
}

void hangupWatcher::watch(int fd, platform::cancelSource source) {
    std::lock_guard lock(mu_);
    watched_[fd] = std::move(source);
    // Only a hang-up counts: data the client sends ahead (a pipelined request) is no reason to stop.
    epoll_event ev{};
    // EPOLLONESHOT disarms the socket after one event, so a hang-up fires its source at most once.
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.fd = fd;
    // When epoll refuses the socket, the entry is dropped so the map lists only registered
    // sockets.
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) watched_.erase(fd);
}

void hangupWatcher::unwatch(int fd) {
    std::lock_guard lock(mu_);
    // The erase count gates the delete: a socket the thread already handled has left the set.
    if (watched_.erase(fd) > 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void hangupWatcher::run() {
    std::array<epoll_event, 64> events{};
    for (;;) {
        int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any other wait error ends the thread.
            return;
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == wake_) return;
            // The lock makes sure the socket still belongs to the request that registered it.
            std::lock_guard lock(mu_);
            auto it = watched_.find(fd);
            if (it == watched_.end()) continue;
            it->second.request_stop();
            watched_.erase(it);
            epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        }
    }
}

}  // namespace http
