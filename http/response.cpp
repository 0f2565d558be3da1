/*
 * Writes an HTTP/1.1 reply over a transport in stages. Calls to write, sendFile and flush fill a
 * buffer or, once commit has sent the status line and headers, pass body bytes through sendBody;
 * finish, called last, commits whatever is still held and ends chunked framing. commit picks the
 * framing once: the handler's Content-Length, an exact length when the handler already finished,
 * chunked for HTTP/1.1 or connection close for HTTP/1.0. The flags committed_, chunked_, failed_,
 * close_ and declaredLength_ carry those choices to every later call.
 */
#include "http/response.h"

#include <boost/beast/http/status.hpp>

#include <array>
#include <charconv>
#include <ctime>

#include "http/sniff.h"
#include "text/time_format.h"

namespace http {
namespace {

// Bodies up to this size are held back so a handler that finishes quickly gets an exact
// Content-Length (and a keep-alive connection) instead of chunked framing.
constexpr std::size_t kBufferLimit = 4096;

// Lower-case hex with no prefix, as chunk sizes need; 20 characters hold any 64-bit value, and
// 4096 becomes "1000".
std::string hexSize(std::size_t n) {
    std::array<char, 20> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), n, 16);
    return std::string(digits.data(), end);
}

// HTTP/1.0 closes unless the client asked for keep-alive, HTTP/1.1 stays open unless it sent
// close; both are substring tests on the lower-cased header.
bool requestWantsClose(const request& r) {
    std::string connection = r.header(bhttp::field::connection);
    for (auto& c : connection) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (r.version < 11) return connection.find("keep-alive") == std::string::npos;
    return connection.find("close") != std::string::npos;
}

}  // namespace

response::response(transport& out, const request& req)
    : out_(out), req_(req), close_(requestWantsClose(req)), headOnly_(req.method == "HEAD") {}

void response::writeHeader(unsigned status) {
    // The first status wins, including the implicit 200 that a first write or flush sets.
    if (status_ != 0) return;
    status_ = status;
}

bool response::bodyAllowed() const {
    unsigned s = status();
    // 1xx, 204 and 304 replies carry no body: writes to them return false and commit strips their
    // length headers.
    return !(s < 200 || s == 204 || s == 304);
}

bool response::write(std::string_view data) {
    if (status_ == 0) writeHeader(200);
    if (data.empty()) return !failed_;
    if (!bodyAllowed()) return false;
    // Counted before the HEAD and buffering branches, so a HEAD reply still learns the length a
    // GET would have had.
    bodyBytes_ += static_cast<std::int64_t>(data.size());
    if (headOnly_) {
        // Nothing is sent, but the first bytes still decide the detected type.
        if (buffer_.size() < kSniffLength) buffer_.append(data.substr(0, kSniffLength - buffer_.size()));
        return !failed_;
    }
    // Bytes wait here until kBufferLimit is reached; committing then with handlerDone false
    // chooses chunked framing (or close on HTTP/1.0), and the buffer goes out as the first piece.
    if (!committed_) {
        buffer_.append(data);
        if (buffer_.size() < kBufferLimit) return true;
        return commit(false);
    }
    return sendBody(data);
}

bool response::sendFile(int fd, std::int64_t offset, std::int64_t count) {
    if (status_ == 0) writeHeader(200);
    if (!bodyAllowed()) return false;
    bodyBytes_ += count;
    if (headOnly_) return !failed_;
    // The headers must precede the file bytes; since commit is told the handler is not done, no
    // length comes from the file, so without a handler-set Content-Length the reply is chunked.
    if (!committed_ && !commit(false, true)) return false;
    if (failed_) return false;
    if (chunked_) {
        // In chunked mode the whole range is one chunk: its size line, the file bytes, then CRLF.
        std::string head = hexSize(static_cast<std::size_t>(count)) + "\r\n";
        std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer(head)};
        if (!out_.writeAll(b)) return failed_ = true, false;
    }
    if (!out_.sendFile(fd, offset, count)) return failed_ = true, false;
    sentBytes_ += count;
    if (chunked_) {
        std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer("\r\n", 2)};
        if (!out_.writeAll(b)) return failed_ = true, false;
    }
    return true;
}

bool response::flush() {
    if (status_ == 0) writeHeader(200);
    if (!committed_) return commit(false);
    return !failed_;
}

void response::finish() {
    if (!committed_) {
        // The handler has returned, so commit may announce the buffered length exactly.
        commit(true);
    } else if (chunked_ && !failed_) {
        // The zero-size last chunk with an empty trailer ends a chunked body.
        std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer("0\r\n\r\n", 5)};
        if (!out_.writeAll(b)) failed_ = true;
    }
    // A body shorter than its declared length leaves the client waiting for bytes that never
    // come: only closing the connection ends that reply for it.
    if (!headOnly_ && declaredLength_ >= 0 && sentBytes_ != declaredLength_) close_ = true;
    if (failed_) close_ = true;
}

bool response::commit(bool handlerDone, bool fileFollows) {
    committed_ = true;
    // Reached with no status only when the handler wrote nothing and set none.
    if (status_ == 0) status_ = 200;
    bool body = bodyAllowed();
    bool hasEncoding = header_.find(bhttp::field::transfer_encoding) != header_.end();

    // Detection sees only bytes still buffered; a file sent with an empty buffer gets no detected
    // type.
    if (body && !hasEncoding && header_.find(bhttp::field::content_type) == header_.end() && !buffer_.empty()) {
        header_.set(bhttp::field::content_type, detectContentType(buffer_));
    }
    if (auto cl = header_.find(bhttp::field::content_length); cl != header_.end()) {
        std::int64_t n = -1;
        auto v = cl->value();
        // A value that is not plain decimal leaves declaredLength_ at -1, so no trimming or forced
        // close follows.
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && p == v.data() + v.size()) declaredLength_ = n;
    } else if (body && !hasEncoding && handlerDone && (!headOnly_ || bodyBytes_ > 0)) {
        declaredLength_ = headOnly_ ? bodyBytes_ : static_cast<std::int64_t>(buffer_.size());
        header_.set(bhttp::field::content_length, std::to_string(declaredLength_));
    } else if (body && !hasEncoding && !headOnly_) {
        if (req_.version >= 11) {
            chunked_ = true;
            header_.set(bhttp::field::transfer_encoding, "chunked");
        } else {
            close_ = true;  // HTTP/1.0: the end of the connection ends the body
        }
    }
    // Clearing declaredLength_ too keeps finish from forcing a close over bytes that were never
    // allowed.
    if (!body) {
        header_.erase(bhttp::field::content_length);
        header_.erase(bhttp::field::transfer_encoding);
        declaredLength_ = -1;
    }
    if (close_) {
        header_.set(bhttp::field::connection, "close");
    } else if (req_.version < 11) {
        header_.set(bhttp::field::connection, "keep-alive");
    }
    if (header_.find(bhttp::field::date) == header_.end()) {
        header_.set(bhttp::field::date, text::httpDate(std::time(nullptr)));
    }

    // The status line says HTTP/1.1 whatever version the request used.
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " ";
    head += bhttp::obsolete_reason(static_cast<bhttp::status>(status_));
    head += "\r\n";
    for (const auto& field : header_) {
        head.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
    }
    head += "\r\n";

    std::string pending;
    // For HEAD the buffer holds only sniffing bytes, which are discarded rather than sent.
    if (!headOnly_) pending.swap(buffer_);
    buffer_.clear();
    std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer(head)};
    // The extra flag is passed only when file bytes come straight after the headers with nothing
    // in between.
    if (!out_.writeAll(b, fileFollows && pending.empty() && !chunked_)) return failed_ = true, false;
    return pending.empty() || sendBody(pending);
}

bool response::sendBody(std::string_view data) {
    if (failed_) return false;
    // With 10 declared and 8 sent, a 5-byte write sends 2; once all 10 are out, further writes
    // return false without marking failure.
    if (declaredLength_ >= 0 && sentBytes_ + static_cast<std::int64_t>(data.size()) > declaredLength_) {
        // Never send more than announced: the surplus would be read as the next response.
        data = data.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(0, declaredLength_ - sentBytes_)));
        if (data.empty()) return false;
    }
    bool ok;
    if (chunked_) {
        std::string head = hexSize(data.size()) + "\r\n";
        std::array<boost::asio::const_buffer, 3> b{boost::asio::buffer(head), boost::asio::buffer(data),
                                                   boost::asio::buffer("\r\n", 2)};
        ok = out_.writeAll(b);
    } else {
        std::array<boost::asio::const_buffer, 1> b{boost::asio::buffer(data)};
        ok = out_.writeAll(b);
    }
    if (!ok) return failed_ = true, false;
    sentBytes_ += static_cast<std::int64_t>(data.size());
    return true;
}

}  // namespace http
