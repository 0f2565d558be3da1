// The deadline thread behind the TLS listener's head and idle limits.
#include "http/read_deadlines.h"

#include <sys/socket.h>

#include <algorithm>

namespace http {

readDeadlines::readDeadlines() : thread_([this] { run(); }) {}

readDeadlines::~readDeadlines() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void readDeadlines::arm(int fd, clock::duration after) {
    {
        std::lock_guard lock(mu_);
        deadlines_[fd] = clock::now() + after;
    }
    changed_.notify_all();
}

void readDeadlines::disarm(int fd) {
    std::lock_guard lock(mu_);
    deadlines_.erase(fd);
}

void readDeadlines::run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto earliest = std::min_element(deadlines_.begin(), deadlines_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
        if (earliest->second > clock::now()) {
            // A copy: the entry may be erased or changed while the wait has the lock released.
            const clock::time_point until = earliest->second;
            changed_.wait_until(lock, until);
            continue;
        }
        // Shut down under the lock: the owner disarms before closing, so the descriptor is
        // still the connection's own.
        ::shutdown(earliest->first, SHUT_RDWR);
        deadlines_.erase(earliest);
    }
}

}  // namespace http
