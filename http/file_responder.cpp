// The static-file responder. Written by hand because no maintained C++ library implements the exact
// rules clients rely on here: the order in which the conditional headers are evaluated (RFC 9110
// section 13.2.2), how Range specs are parsed and clipped, and when a range request falls back to a
// whole-file 200. The behaviour mirrors the static-file servers that media players are tested
// against, so seeking players and browsers see the answers they expect.
#include "http/file_responder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <expected>
#include <random>
#include <vector>

#include "http/mime.h"
#include "http/reply.h"
#include "http/sniff.h"
#include "platform/unique_fd.h"
#include "text/time_format.h"

namespace http {
namespace {

// Bytes handed to the response per sendFile call: small enough that a cancelled request stops soon,
// large enough that the per-call cost does not matter.
constexpr std::int64_t kChunkBytes = std::int64_t{4} << 20;

// Some file systems report 0 (the Unix epoch) when they keep no time; it counts as unknown.
bool knownTime(std::optional<std::time_t> t) { return t.has_value() && *t != 0; }

// ---- conditional requests ----

enum class condition { none, passed, failed };

bool isGetOrHead(const request& r) { return r.method == "GET" || r.method == "HEAD"; }

std::string_view trimHttpSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Reads one entity tag (W/"x" or "x") from the front of `s`; its length, or 0 when `s` does not
// start with one.
std::size_t scanEntityTag(std::string_view s) {
    std::size_t start = s.starts_with("W/") ? 2 : 0;
    if (s.size() < start + 2 || s[start] != '"') return 0;
    for (std::size_t i = start + 1; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return i + 1;
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
    }
    return 0;
}

// Whether an If-Match / If-None-Match list contains "*" before anything malformed. Listed tags can
// never match because this responder sends no ETag.
bool tagListHasStar(std::string_view list) {
    while (true) {
        list = trimHttpSpace(list);
        while (list.starts_with(',')) list = trimHttpSpace(list.substr(1));
        if (list.empty()) return false;
        if (list.front() == '*') return true;
        auto length = scanEntityTag(list);
        if (length == 0) return false;
        list.remove_prefix(length);
    }
}

// Compares file times truncated to whole seconds, as Last-Modified carries them.
condition unmodifiedSince(const request& r, std::optional<std::time_t> modified) {
    auto header = r.header(bhttp::field::if_unmodified_since);
    if (header.empty() || !knownTime(modified)) return condition::none;
    auto date = text::parseHTTPDate(header);
    if (!date) return condition::none;
    return *modified <= *date ? condition::passed : condition::failed;
}

condition modifiedSince(const request& r, std::optional<std::time_t> modified) {
    if (!isGetOrHead(r)) return condition::none;
    auto header = r.header(bhttp::field::if_modified_since);
    if (header.empty() || !knownTime(modified)) return condition::none;
    auto date = text::parseHTTPDate(header);
    if (!date) return condition::none;
    return *modified <= *date ? condition::failed : condition::passed;
}

// Whether a Range may be honoured: If-Range must name exactly this version of the file. Without
// ETags only a date equal to the modification time (to the second) does.
bool rangeStillValid(const request& r, std::optional<std::time_t> modified) {
    if (!isGetOrHead(r)) return true;
    auto header = r.header(bhttp::field::if_range);
    if (header.empty()) return true;
    if (scanEntityTag(trimHttpSpace(header)) != 0) return false;
    if (!knownTime(modified)) return false;
    auto date = text::parseHTTPDate(header);
    return date && *date == *modified;
}

void writeNotModified(response& w) {
    // A 304 describes the stored representation without carrying it.
    w.header().erase(bhttp::field::content_type);
    w.header().erase(bhttp::field::content_length);
    w.header().erase(bhttp::field::content_encoding);
    w.writeHeader(304);
}

// Evaluates the preconditions in the order RFC 9110 prescribes. Gives nullopt when the reply was
// already written (304 or 412), otherwise the Range header still to honour ("" for none).
std::optional<std::string> checkPreconditions(response& w, const request& r, std::optional<std::time_t> modified) {
    auto ifMatch = r.header(bhttp::field::if_match);
    condition match = ifMatch.empty() ? condition::none
                                      : (tagListHasStar(ifMatch) ? condition::passed : condition::failed);
    if (match == condition::none) match = unmodifiedSince(r, modified);
    if (match == condition::failed) {
        w.writeHeader(412);
        return std::nullopt;
    }

    auto ifNoneMatch = r.header(bhttp::field::if_none_match);
    if (!ifNoneMatch.empty()) {
        if (tagListHasStar(ifNoneMatch)) {
            if (isGetOrHead(r)) {
                writeNotModified(w);
            } else {
                w.writeHeader(412);
            }
            return std::nullopt;
        }
    } else if (modifiedSince(r, modified) == condition::failed) {
        writeNotModified(w);
        return std::nullopt;
    }

    auto range = r.header(bhttp::field::range);
    if (!range.empty() && !rangeStillValid(r, modified)) range.clear();
    return range;
}

// ---- ranges ----

struct byteRange {
    std::int64_t start = 0;
    std::int64_t length = 0;

    std::string contentRange(std::int64_t size) const {
        return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
               std::to_string(size);
    }
};

enum class rangeError { invalid, noOverlap };

std::optional<std::int64_t> parseCount(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// One spec of a Range list; nullopt inside the result means "does not overlap the content".
std::expected<std::optional<byteRange>, rangeError> parseSpec(std::string_view spec, std::int64_t size) {
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::unexpected(rangeError::invalid);
    auto first = trimHttpSpace(spec.substr(0, dash));
    auto last = trimHttpSpace(spec.substr(dash + 1));
    if (first.empty()) {
        // "-n": the last n bytes. A zero-length suffix selects nothing.
        auto suffix = parseCount(last);
        if (!suffix) return std::unexpected(rangeError::invalid);
        auto length = std::min(*suffix, size);
        if (length == 0) return std::optional<byteRange>();
        return byteRange{size - length, length};
    }
    auto start = parseCount(first);
    if (!start) return std::unexpected(rangeError::invalid);
    if (*start >= size) return std::optional<byteRange>();
    if (last.empty()) return byteRange{*start, size - *start};
    auto end = parseCount(last);
    if (!end || *end < *start) return std::unexpected(rangeError::invalid);
    return byteRange{*start, std::min(*end, size - 1) - *start + 1};
}

// Parses a Range header against content of `size` bytes; an empty header gives no ranges.
std::expected<std::vector<byteRange>, rangeError> parseRange(std::string_view header, std::int64_t size) {
    std::vector<byteRange> ranges;
    if (header.empty()) return ranges;
    if (!header.starts_with("bytes=")) return std::unexpected(rangeError::invalid);
    header.remove_prefix(6);
    bool skipped = false;
    while (true) {
        auto comma = header.find(',');
        auto spec = trimHttpSpace(header.substr(0, comma));
        if (!spec.empty()) {
            auto parsed = parseSpec(spec, size);
            if (!parsed) return std::unexpected(parsed.error());
            if (*parsed) ranges.push_back(**parsed);
            skipped = skipped || !*parsed;
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (skipped && ranges.empty()) return std::unexpected(rangeError::noOverlap);
    return ranges;
}

// 30 random bytes in hex, as common multipart writers choose: long enough that the boundary never
// turns up inside the served bytes in practice.
std::string randomBoundary() {
    std::random_device device;
    std::uniform_int_distribution<int> nibble(0, 15);
    std::string boundary(60, '0');
    for (char& c : boundary) c = "0123456789abcdef"[nibble(device)];
    return boundary;
}

// ---- sending ----

// Sends bytes [start, start+length) read through a reader, one chunk at a time; a read that fails
// or ends early ends the response.
bool sendFromReader(response& w, const request& r, const readerContent& reader, std::int64_t start,
                    std::int64_t length) {
    std::string buffer(static_cast<std::size_t>(std::min(kChunkBytes, length)), '\0');
    for (std::int64_t sent = 0; sent < length;) {
        if (r.cancel.stop_requested()) return false;
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), length - sent));
        auto got = reader.read(start + sent, std::span<char>(buffer.data(), want));
        if (!got || *got == 0) return false;
        if (!w.write(std::string_view(buffer.data(), *got))) return false;
        sent += static_cast<std::int64_t>(*got);
    }
    return true;
}

// Sends bytes [start, start+length) of the content. Files go out in chunks through sendFile so a
// cancelled request or a vanished client stops the transfer between chunks.
bool sendBytes(response& w, const request& r, const contentSource& content, std::int64_t start, std::int64_t length) {
    if (const auto* bytes = std::get_if<std::string_view>(&content)) {
        return w.write(bytes->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    }
    if (const auto* reader = std::get_if<readerContent>(&content)) return sendFromReader(w, r, *reader, start, length);
    const auto& file = std::get<fileContent>(content);
    for (std::int64_t sent = 0; sent < length;) {
        if (r.cancel.stop_requested()) return false;
        auto count = std::min(kChunkBytes, length - sent);
        if (!w.sendFile(file.fd, start + sent, count)) return false;
        sent += count;
    }
    return true;
}

std::int64_t contentSize(const contentSource& content) {
    if (const auto* bytes = std::get_if<std::string_view>(&content)) return static_cast<std::int64_t>(bytes->size());
    if (const auto* reader = std::get_if<readerContent>(&content)) return reader->size;
    return std::get<fileContent>(content).size;
}

// The first bytes of the content, for type detection. A failed read sniffs what was read.
std::string contentHead(const contentSource& content) {
    if (const auto* bytes = std::get_if<std::string_view>(&content)) return std::string(bytes->substr(0, kSniffLength));
    if (const auto* reader = std::get_if<readerContent>(&content)) {
        std::string head(static_cast<std::size_t>(std::min<std::int64_t>(reader->size, kSniffLength)), '\0');
        auto got = reader->read(0, head);
        head.resize(got ? *got : 0);
        return head;
    }
    const auto& file = std::get<fileContent>(content);
    std::string head(static_cast<std::size_t>(std::min<std::int64_t>(file.size, kSniffLength)), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        auto n = ::pread(file.fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

// The type to send: the caller's, the extension's, or the sniffed one.
std::string chooseContentType(response& w, std::string_view name, const contentSource& content) {
    if (auto it = w.header().find(bhttp::field::content_type); it != w.header().end()) return std::string(it->value());
    auto type = typeByExtension(extensionOf(name));
    if (type.empty()) type = detectContentType(contentHead(content));
    w.header().set(bhttp::field::content_type, type);
    return type;
}

void sendMultipart(response& w, const request& r, const contentSource& content, const std::vector<byteRange>& ranges,
                   const std::string& type) {
    auto size = contentSize(content);
    auto boundary = randomBoundary();
    std::vector<std::string> partHeads;
    std::int64_t total = 0;
    for (const auto& range : ranges) {
        std::string head = (partHeads.empty() ? "--" : "\r\n--") + boundary + "\r\n";
        head += "Content-Range: " + range.contentRange(size) + "\r\n";
        if (!type.empty()) head += "Content-Type: " + type + "\r\n";
        head += "\r\n";
        total += static_cast<std::int64_t>(head.size()) + range.length;
        partHeads.push_back(std::move(head));
    }
    std::string closing = "\r\n--" + boundary + "--\r\n";
    total += static_cast<std::int64_t>(closing.size());

    w.header().set(bhttp::field::content_type, "multipart/byteranges; boundary=" + boundary);
    w.header().set(bhttp::field::accept_ranges, "bytes");
    w.header().set(bhttp::field::content_length, std::to_string(total));
    w.writeHeader(206);
    if (r.method == "HEAD") return;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (!w.write(partHeads[i]) || !sendBytes(w, r, content, ranges[i].start, ranges[i].length)) return;
    }
    w.write(closing);
}

void sendRange(response& w, const request& r, const contentSource& content, std::optional<byteRange> range) {
    auto size = contentSize(content);
    byteRange whole{0, size};
    if (range) w.header().set(bhttp::field::content_range, range->contentRange(size));
    w.header().set(bhttp::field::accept_ranges, "bytes");
    w.header().set(bhttp::field::content_length, std::to_string(range.value_or(whole).length));
    w.writeHeader(range ? 206 : 200);
    if (r.method == "HEAD") return;
    sendBytes(w, r, content, range.value_or(whole).start, range.value_or(whole).length);
}

void writeOpenError(response& w, int error) {
    if (error == ENOENT || error == ENOTDIR) return writeNotFound(w);
    if (error == EACCES || error == EPERM) return writeError(w, 403, "403 Forbidden");
    writeError(w, 500, "500 Internal Server Error");
}

}  // namespace

void serveContent(response& w, const request& r, std::string_view name, std::optional<std::time_t> modified,
                  const contentSource& content) {
    if (knownTime(modified)) w.header().set(bhttp::field::last_modified, text::httpDate(*modified));
    auto rangeHeader = checkPreconditions(w, r, modified);
    if (!rangeHeader) return;

    auto type = chooseContentType(w, name, content);
    auto size = contentSize(content);
    auto ranges = parseRange(*rangeHeader, size);
    if (!ranges && ranges.error() == rangeError::noOverlap && size == 0) {
        // Some clients send a Range with every request; an empty file is then answered whole.
        ranges = std::vector<byteRange>();
    }
    if (!ranges) {
        if (ranges.error() == rangeError::noOverlap) {
            w.header().set(bhttp::field::content_range, "bytes */" + std::to_string(size));
            return writeError(w, 416, "invalid range: failed to overlap");
        }
        return writeError(w, 416, "invalid range");
    }

    // More bytes than the file holds means overlapping specs: a confused client or an attempt to
    // make the server amplify its output. Either way the whole file is the sane answer.
    std::int64_t requested = 0;
    for (const auto& range : *ranges) {
        requested += range.length;
        if (requested > size) {
            ranges->clear();
            break;
        }
    }

    if (ranges->size() > 1) return sendMultipart(w, r, content, *ranges, type);
    sendRange(w, r, content, ranges->empty() ? std::nullopt : std::optional(ranges->front()));
}

void serveFile(response& w, const request& r, const std::string& path) {
    // O_NONBLOCK keeps a FIFO planted in the library from hanging the open; it changes nothing for
    // regular files.
    platform::uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return writeOpenError(w, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return writeError(w, 500, "500 Internal Server Error");
    }
    serveContent(w, r, path, info.st_mtim.tv_sec, fileContent{fd.get(), static_cast<std::int64_t>(info.st_size)});
}

}  // namespace http
