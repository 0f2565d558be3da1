/*
 * A small HTTP/1.1 client for tests over a blocking loopback TCP socket. rawRequest writes the
 * request text as given, reads until the server closes the connection (the request asks for that
 * with Connection: close) and hands all the bytes to parseReply. parseReply splits the head from
 * the body, lower-cases header names and joins repeated headers. It then picks the body by chunked
 * encoding first, then Content-Length, and otherwise takes everything up to the close.
 */
#include "testing/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testing_support {

// A missing header gives an empty string; has() tells a missing header from an empty one.
std::string rawReply::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Reads hex size lines until a zero-size chunk or a missing CRLF, and ignores anything after the
// last chunk. Example: "5\r\nhello\r\n0\r\n\r\n" gives "hello". A size line such as "5;x" still
// reads as 5 because stoul stops at the first non-hex character, while a line with no leading hex
// digit throws std::invalid_argument.
std::string dechunk(const std::string& body) {
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) break;
        std::size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (size == 0) break;
        out += body.substr(eol + 2, size);
        // Skips the chunk data and the two characters after it without checking that they are
        // CRLF.
        pos = eol + 2 + size + 2;
    }
    return out;
}

}  // namespace

rawReply parseReply(const std::string& wire, bool headRequest) {
    rawReply reply;
    std::size_t headEnd = wire.find("\r\n\r\n");
    if (headEnd == std::string::npos) throw std::runtime_error("incomplete reply: " + wire);
    std::string head = wire.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 " is 9 characters, so the code sits at offset 9 and the reason at 13: "HTTP/1.1
    // 200 OK" gives 200 and "OK". A status line shorter than 9 characters makes substr throw
    // std::out_of_range.
    reply.status = std::stoi(statusLine.substr(9, 3));
    reply.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        // min covers the last header line, which has no CRLF because the head was cut before the
        // blank line.
        std::size_t end = std::min(head.find("\r\n", pos), head.size());
        std::string line = head.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // Only leading spaces are stripped; tabs and trailing whitespace stay in the value.
        value.erase(0, value.find_first_not_of(' '));
        auto& slot = reply.headers[name];
        // Example: two lines "Vary: a" and "Vary: b" give "a, b" under "vary".
        slot = slot.empty() ? value : slot + ", " + value;
        pos = end + 2;
    }
    std::string body = wire.substr(headEnd + 4);
    // A HEAD reply keeps its status and headers, but its body stays empty whatever Content-Length
    // says.
    if (headRequest) return reply;
    if (lower(reply.header("transfer-encoding")) == "chunked") {
        reply.body = dechunk(body);
    } else if (reply.has("content-length")) {
        // Bytes past Content-Length are dropped; a body shorter than announced is kept as read.
        reply.body = body.substr(0, std::stoul(reply.header("content-length")));
    } else {
        reply.body = body;
    }
    return reply;
}

rawReply rawRequest(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed before throwing so that a refused connection does not leak a
    // descriptor.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    // extraHeaders goes in verbatim, so each of its lines must end in CRLF. Content-Length is
    // added only for a non-empty body, so an empty body sends no length.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string wire;
    char buffer[65536];
    for (;;) {
        // The loop ends when the server closes the connection (n == 0) or recv fails (n < 0).
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        wire.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // HEAD is matched case-sensitively, so "head" gets its body parsed.
    return parseReply(wire, method == "HEAD");
}

}  // namespace testing_support
