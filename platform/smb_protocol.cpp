// Frame layout: header length and data length as 32-bit big-endian numbers, then the UTF-8 JSON
// header, then the data bytes.
#include "platform/smb_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_text.h"

namespace platform {
namespace {

// Writes the value big-endian into four bytes; for example, 258 becomes 00 00 01 02.
void putLength(char* out, uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
}

// Reads four bytes as unsigned char, so bytes of 0x80 and above do not sign-extend into the
// result.
uint32_t getLength(const unsigned char* in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

// MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of SIGPIPE. The loop resends the
// rest after partial sends and retries on EINTR.
std::expected<void, std::string> writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errnoText(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// With a deadline, each round recomputes the time left and polls for at most that long. A poll
// timeout or EINTR loops back to the deadline check, which produces "timeout".
std::expected<void, std::string> readAll(int fd, char* out, std::size_t size,
                                         std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (size > 0) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::unexpected(std::string("timeout"));
            pollfd p{fd, POLLIN, 0};
            // The cap keeps the wait in int range for very distant deadlines; a longer wait just
            // loops.
            int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR) return std::unexpected(errnoText(errno));
            if (ready <= 0) continue;
        }
        ssize_t n = ::read(fd, out, size);
        // A zero-byte read means the peer closed its end.
        if (n == 0) return std::unexpected(std::string("closed"));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errnoText(errno));
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> writeShareFrame(int fd, const nlohmann::json& header,
                                                 std::string_view data) {
    std::string text = header.dump();
    // One buffer for the lengths and the header keeps small requests in one packet.
    std::string head(8, '\0');
    // Lengths are cast to 32 bits; receivers reject any length above the kMaxShare limits.
    putLength(head.data(), static_cast<uint32_t>(text.size()));
    putLength(head.data() + 4, static_cast<uint32_t>(data.size()));
    head += text;
    if (auto sent = writeAll(fd, head.data(), head.size()); !sent) return sent;
    return writeAll(fd, data.data(), data.size());
}

namespace {

// Reads the lengths and the header; gives the header and the announced data size.
std::expected<std::pair<nlohmann::json, uint32_t>, std::string> readHead(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    unsigned char lengths[8];
    if (auto got = readAll(fd, reinterpret_cast<char*>(lengths), sizeof lengths, deadline); !got) {
        return std::unexpected(got.error());
    }
    uint32_t headerSize = getLength(lengths);
    uint32_t dataSize = getLength(lengths + 4);
    // Sizes are checked before allocating, so a corrupt length cannot trigger a huge allocation.
    if (headerSize > kMaxShareHeader || dataSize > kMaxShareData) {
        return std::unexpected(std::string("malformed frame"));
    }
    std::string text(headerSize, '\0');
    if (auto got = readAll(fd, text.data(), text.size(), deadline); !got) return std::unexpected(got.error());
    // Parsing without exceptions marks bad JSON as discarded. A valid non-object is rejected as
    // well.
    auto header = nlohmann::json::parse(text, nullptr, false);
    if (header.is_discarded() || !header.is_object()) return std::unexpected(std::string("malformed frame"));
    return std::pair{std::move(header), dataSize};
}

}  // namespace

std::expected<shareFrame, std::string> readShareFrame(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto head = readHead(fd, deadline);
    if (!head) return std::unexpected(head.error());
    shareFrame frame{std::move(head->first), std::string(head->second, '\0')};
    if (auto got = readAll(fd, frame.data.data(), frame.data.size(), deadline); !got) {
        return std::unexpected(got.error());
    }
    return frame;
}

std::expected<nlohmann::json, std::string> readShareFrameInto(
    int fd, std::span<char> data, std::size_t& dataSize,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto head = readHead(fd, deadline);
    if (!head) return std::unexpected(head.error());
    // The announced data must fit in the caller's buffer. `dataSize` is set only on success.
    if (head->second > data.size()) return std::unexpected(std::string("malformed frame"));
    if (auto got = readAll(fd, data.data(), head->second, deadline); !got)
        return std::unexpected(got.error());
    dataSize = head->second;
    return std::move(head->first);
}

}  // namespace platform
