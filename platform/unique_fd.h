// An owning file descriptor: closed when the owner goes away, -1 when empty.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

/// A move-only owner of one file descriptor. Everything this layer opens is O_CLOEXEC, so an
/// owned descriptor never reaches a child process by accident.
class uniqueFd {
  public:
    uniqueFd() = default;
    /// Takes ownership of fd (-1 makes an empty owner).
    explicit uniqueFd(int fd) noexcept : fd_(fd) {}
    ~uniqueFd() { reset(); }

    uniqueFd(uniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    uniqueFd& operator=(uniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    uniqueFd(const uniqueFd&) = delete;
    uniqueFd& operator=(const uniqueFd&) = delete;

    /// The descriptor, still owned; -1 when empty.
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    /// Closes the current descriptor (if any) and owns fd instead. A failed close is ignored:
    /// Linux releases the descriptor even when close reports an error, so retrying would be wrong.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    /// Gives up ownership without closing.
    [[nodiscard]] int release() && noexcept { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

}  // namespace platform
