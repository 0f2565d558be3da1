// Deadlines on blocking socket reads: one thread that shuts a socket down when its deadline
// passes, so that the connection's blocked read fails and its thread ends. Asio's blocking reads
// ignore SO_RCVTIMEO, which is why the limit is enforced from outside.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace http {

class readDeadlines {
public:
    using clock = std::chrono::steady_clock;

    readDeadlines();
    ~readDeadlines();
    readDeadlines(const readDeadlines&) = delete;
    readDeadlines& operator=(const readDeadlines&) = delete;

    /// (Re)sets the deadline of socket `fd` to `after` from now; at that time the socket is shut
    /// down for reading and writing. Disarm before the socket is closed, so a reused descriptor
    /// number is never touched.
    void arm(int fd, clock::duration after);
    /// Removes the deadline of `fd`, if any.
    void disarm(int fd);

private:
    void run();

    std::mutex mu_;
    std::condition_variable changed_;
    std::map<int, clock::time_point> deadlines_;  // guarded by mu_
    bool stopping_ = false;                       // guarded by mu_
    std::thread thread_;
};

}  // namespace http
