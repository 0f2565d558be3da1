#include "http/tcp_transport.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>
#include <vector>

namespace http {
namespace {

// Large enough that a streaming file costs few system calls, small enough that many streams
// at once stay cheap.
constexpr std::int64_t kChunk = 1 << 20;

}  // namespace

bool tcpTransport::writeAll(std::span<const boost::asio::const_buffer> buffers) {
    boost::system::error_code ec;
    boost::asio::write(socket_, buffers, ec);
    return !ec;
}

bool tcpTransport::sendFile(int fd, std::int64_t offset, std::int64_t count) {
    off_t position = static_cast<off_t>(offset);
    while (count > 0) {
        ssize_t sent = ::sendfile(socket_.native_handle(), fd, &position,
                                  static_cast<std::size_t>(std::min(count, kChunk)));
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
    std::vector<char> chunk(static_cast<std::size_t>(std::min(count, kChunk)));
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
