// The static-file responder: whole files, byte ranges (single and multipart), conditional requests
// and content types, for local files, bytes in memory and the embedded asset tree.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "http/memory_fs.h"
#include "http/request.h"
#include "http/response.h"

namespace http {

/// An open local file to serve. The caller keeps ownership of the descriptor; the responder only
/// reads it with positioned reads and response::sendFile, so one descriptor may serve several
/// responses at once.
struct fileContent {
    int fd = -1;
    std::int64_t size = 0;
};

/// A file reached through a reader (a network share): `read` fills the buffer from the offset and
/// gives the number of bytes placed, 0 at the end. The responder reads in chunks as the client
/// takes them, so a slow client slows the reads.
struct readerContent {
    std::function<std::expected<std::size_t, std::string>(std::int64_t offset, std::span<char> buffer)> read;
    std::int64_t size = 0;
};

/// What serveContent sends: bytes in memory, an open local file, or a reader.
using contentSource = std::variant<std::string_view, fileContent, readerContent>;

/// Answers `r` with `content`: Last-Modified from `modified` (none when unknown), the conditional
/// headers (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since, If-Range), Range with
/// 206 / multipart/byteranges / 416, Accept-Ranges and Content-Length. A Content-Type the caller
/// already set is kept; otherwise it comes from the extension of `name`, failing that from the
/// first 512 bytes. HEAD gets the headers only.
void serveContent(response& w, const request& r, std::string_view name, std::optional<std::time_t> modified,
                  const contentSource& content);

/// Serves the local file at `path` through serveContent. A missing file answers 404 "404 page not
/// found", a permission failure 403 "403 Forbidden", a folder or any other failure 500 "500
/// Internal Server Error". Holds no lock; the bytes go out through response::sendFile.
void serveFile(response& w, const request& r, const std::string& path);

/// Serves `path` (relative to the tree's root, with or without a leading "/") from `fs` the way a
/// conventional static file server does: ".../index.html" redirects to "./", a folder without a
/// trailing slash redirects to "<name>/", a file with one to "../<name>" (all 301, relative), a
/// folder answers an HTML list of its entries, a file its bytes (no modification time), and a
/// missing path 404 "404 page not found".
void serveMemoryFS(response& w, const request& r, const memoryFS& fs, std::string_view path);

}  // namespace http
