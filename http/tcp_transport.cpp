#include "http/tcp_transport.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>
#include <vector>

namespace http {
namespace {

// The most one sendfile call is asked to send; the kernel copies without our buffers, so only the
// system-call count matters.
constexpr std::int64_t kSendfileChunk = std::int64_t{1} << 30;
// The buffer of the read-and-write path: large enough for few system calls, small enough that many
// streams at once stay cheap.
constexpr std::int64_t kCopyChunk = 1 << 20;

}  // namespace

bool tcpTransport::writeAll(std::span<const boost::asio::const_buffer> buffers, bool more) {
    if (more && buffers.size() == 1) {
        // A reply head followed by file bytes: MSG_MORE lets the kernel put both in one packet
        // although the socket has Nagle's delay switched off.
        const char* data = static_cast<const char*>(buffers[0].data());
        std::size_t left = buffers[0].size();
        while (left > 0) {
            ssize_t sent = ::send(socket_.native_handle(), data, left, MSG_MORE | MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            data += sent;
            left -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    boost::system::error_code ec;
    boost::asio::write(socket_, buffers, ec);
    return !ec;
}

bool tcpTransport::sendFile(int fd, std::int64_t offset, std::int64_t count) {
    off_t position = static_cast<off_t>(offset);
    while (count > 0) {
        ssize_t sent = ::sendfile(socket_.native_handle(), fd, &position,
                                  static_cast<std::size_t>(std::min(count, kSendfileChunk)));
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOSYS) {
                return copyFileRange(*this, fd, position, count);  // file systems without sendfile
            }
            return false;
        }
        if (sent == 0) return false;  // the file got shorter under us
        count -= sent;
    }
    return true;
}

bool copyFileRange(transport& out, int fd, std::int64_t offset, std::int64_t count) {
    std::vector<char> chunk(static_cast<std::size_t>(std::min(count, kCopyChunk)));
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(chunk.size())));
        ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer(chunk.data(), static_cast<std::size_t>(got))};
        if (!out.writeAll(b)) return false;
        offset += got;
        count -= got;
    }
    return true;
}

}  // namespace http
