// The framed messages between the server and its share helpers: a JSON header and optional raw
// bytes, each frame prefixed by the two lengths, over one end of a socket pair.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

/// One message: the header says what is asked or answered; data carries file bytes (reads only).
struct shareFrame {
    nlohmann::json header;
    std::string data;
};

/// The largest header and data a frame may carry; a peer that announces more is broken.
inline constexpr uint32_t kMaxShareHeader = 16u << 20;
inline constexpr uint32_t kMaxShareData = 16u << 20;

/// Writes one frame to `fd` (blocking until all of it is written). Errors: the write's errno text.
std::expected<void, std::string> writeShareFrame(int fd, const nlohmann::json& header,
                                                 std::string_view data = {});

/// Reads one frame from `fd`. With a deadline, waits no longer than it and fails with "timeout";
/// without one, blocks. "closed" when the peer has gone; other errors are the errno text or a
/// malformed frame.
std::expected<shareFrame, std::string> readShareFrame(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

/// Reads one frame whose data goes straight into `data` (no allocation for the bytes); gives the
/// header and sets `dataSize`. Fails with "malformed frame" when the data does not fit. Errors and
/// the deadline as readShareFrame.
std::expected<nlohmann::json, std::string> readShareFrameInto(
    int fd, std::span<char> data, std::size_t& dataSize,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace platform
