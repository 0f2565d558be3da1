// The static-file responder: ranges, conditional requests and content types on bytes in memory,
// then the same paths on real files (chunked sendFile, file times, open failures).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/file_responder.h"
#include "capture_transport.h"
#include "testing/temp_dir.h"

namespace {

using headerList = std::vector<std::pair<std::string, std::string>>;

// 26 bytes, hence the "/26" totals in every Content-Range below.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::time_t kModified = 1700000000;
// The HTTP date of kModified; the next two lie one second before and one second after it.
const std::string kAtModified = "Tue, 14 Nov 2023 22:13:20 GMT";
const std::string kSecondBefore = "Tue, 14 Nov 2023 22:13:19 GMT";
const std::string kSecondAfter = "Tue, 14 Nov 2023 22:13:21 GMT";

// The extension of `name` picks the content type. `modified` is the modification time given to
// serveContent.
httptest::captured serveLetters(const http::request& r, std::optional<std::time_t> modified = kModified,
                                std::string_view name = "letters.txt") {
    return httptest::capture(r, [&](http::response& w) {
        http::serveContent(w, r, name, modified, std::string_view(kLetters));
    });
}

// For HEAD, `body` is also the expected Content-Length. header() of a missing field compares equal
// to "", which is how absence is checked.
struct responderCase {
    std::string label;
    std::string method;
    headerList headers;
    int status;
    std::string body;          // for HEAD: what GET would have sent
    std::string contentRange;  // "" when the header must be absent
};

const std::string kWhole(kLetters);
const std::string kNoOverlap = "invalid range: failed to overlap\n";
const std::string kInvalid = "invalid range\n";

TEST(serveContent, answersRangesAndConditionalRequests) {
    // An unsatisfiable spec is skipped if another one overlaps, but any malformed spec fails the
    // whole header. Ranges adding up past the size are answered whole: 0-20 and 5-25 are 21 bytes
    // each, 42 > 26. If-Match "*" beats If-Unmodified-Since, and an If-None-Match tag turns off
    // If-Modified-Since. If-Range honours only the exact date. If-None-Match "*" gives 304 for GET
    // but 412 for POST.
    const responderCase cases[] = {
        {"no range", "GET", {}, 200, kWhole, ""},
        {"first two bytes", "GET", {{"Range", "bytes=0-1"}}, 206, "ab", "bytes 0-1/26"},
        {"suffix", "GET", {{"Range", "bytes=-5"}}, 206, "vwxyz", "bytes 21-25/26"},
        {"open ended", "GET", {{"Range", "bytes=20-"}}, 206, "uvwxyz", "bytes 20-25/26"},
        {"end cut to the size", "GET", {{"Range", "bytes=24-99"}}, 206, "yz", "bytes 24-25/26"},
        {"suffix longer than content", "GET", {{"Range", "bytes=-99"}}, 206, kWhole, "bytes 0-25/26"},
        {"spaces and empty specs", "GET", {{"Range", "bytes= , 2-3\t,"}}, 206, "cd", "bytes 2-3/26"},
        {"spec past the end skipped", "GET", {{"Range", "bytes=26-30, 1-1"}}, 206, "b", "bytes 1-1/26"},
        {"no spec overlaps", "GET", {{"Range", "bytes=26-"}}, 416, kNoOverlap, "bytes */26"},
        {"zero-length suffix", "GET", {{"Range", "bytes=-0"}}, 416, kNoOverlap, "bytes */26"},
        {"not a number", "GET", {{"Range", "bytes=x"}}, 416, kInvalid, ""},
        {"no dash", "GET", {{"Range", "bytes=5"}}, 416, kInvalid, ""},
        {"start after end", "GET", {{"Range", "bytes=5-4"}}, 416, kInvalid, ""},
        {"signed start", "GET", {{"Range", "bytes=+1-2"}}, 416, kInvalid, ""},
        {"negative suffix", "GET", {{"Range", "bytes=--1"}}, 416, kInvalid, ""},
        {"bad spec after good one", "GET", {{"Range", "bytes=0-1,z-"}}, 416, kInvalid, ""},
        {"other unit", "GET", {{"Range", "items=0-1"}}, 416, kInvalid, ""},
        {"ranges add up past the size", "GET", {{"Range", "bytes=0-20,5-25"}}, 200, kWhole, ""},
        {"modified-since equal", "GET", {{"If-Modified-Since", kAtModified}}, 304, "", ""},
        {"modified-since later", "GET", {{"If-Modified-Since", kSecondAfter}}, 304, "", ""},
        {"modified-since earlier", "GET", {{"If-Modified-Since", kSecondBefore}}, 200, kWhole, ""},
        {"modified-since rfc 850", "GET", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304, "", ""},
        {"modified-since asctime", "GET", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304, "", ""},
        {"modified-since unparsable", "GET", {{"If-Modified-Since", "yesterday"}}, 200, kWhole, ""},
        {"modified-since only for GET", "POST", {{"If-Modified-Since", kAtModified}}, 200, kWhole, ""},
        {"unmodified-since earlier", "GET", {{"If-Unmodified-Since", kSecondBefore}}, 412, "", ""},
        {"unmodified-since equal", "GET", {{"If-Unmodified-Since", kAtModified}}, 200, kWhole, ""},
        {"unmodified-since unparsable", "GET", {{"If-Unmodified-Since", "soon"}}, 200, kWhole, ""},
        {"if-match star", "GET", {{"If-Match", "*"}}, 200, kWhole, ""},
        {"if-match tag", "GET", {{"If-Match", "\"v1\""}}, 412, "", ""},
        {"if-match star in a list", "GET", {{"If-Match", "\"v1\", *"}}, 200, kWhole, ""},
        {"if-match star wins over unmodified-since", "GET",
         {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondBefore}}, 200, kWhole, ""},
        {"if-none-match star", "GET", {{"If-None-Match", "*"}}, 304, "", ""},
        {"if-none-match star on POST", "POST", {{"If-None-Match", "*"}}, 412, "", ""},
        {"if-none-match tag skips modified-since", "GET",
         {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kAtModified}}, 200, kWhole, ""},
        {"if-range same date", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kAtModified}}, 206, "ab", "bytes 0-1/26"},
        {"if-range other date", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kSecondBefore}}, 200, kWhole, ""},
        {"if-range entity tag", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}}, 200, kWhole, ""},
        {"if-range unparsable", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "whenever"}}, 200, kWhole, ""},
        {"if-range without range", "GET", {{"If-Range", kSecondBefore}}, 200, kWhole, ""},
        {"head whole", "HEAD", {}, 200, kWhole, ""},
        {"head range", "HEAD", {{"Range", "bytes=3-5"}}, 206, "def", "bytes 3-5/26"},
    };
    // Every case passes a modification time, so Last-Modified must appear whatever the status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = httptest::makeRequest(c.method, "/letters.txt", c.headers);
        auto [reply, wireBody, calls] = serveLetters(r);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("last-modified"), kAtModified);
        EXPECT_EQ(reply.header("content-range"), c.contentRange);
        bool head = c.method == "HEAD";
        // HEAD sends no body, but its headers still describe the body GET would have sent.
        EXPECT_EQ(wireBody, head ? "" : c.body);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(reply.header("accept-ranges"), "bytes");
            EXPECT_EQ(reply.header("content-length"), std::to_string(c.body.size()));
            EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
        }
        // A 304 must carry neither content type nor length.
        if (c.status == 304) {
            EXPECT_FALSE(reply.has("content-type"));
            EXPECT_FALSE(reply.has("content-length"));
        }
        if (c.status == 416) {
            EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

// The exact multipart/byteranges body for `ranges` of kLetters, given the boundary.
std::string multipartBody(const std::string& boundary, const std::vector<std::pair<int, int>>& ranges,
                          const std::string& type) {
    // Each part is preceded by CRLF, except the first, and by its delimiter. The close is CRLF,
    // delimiter and "--". For {{0,1}} with boundary B: "--B\r\nContent-Range: bytes
    // 0-1/26\r\nContent-Type: T\r\n\r\nab\r\n--B--\r\n". The "/26" fits only kLetters.
    std::string body;
    for (const auto& [first, last] : ranges) {
        if (!body.empty()) body += "\r\n";
        body += "--" + boundary + "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                "/26\r\nContent-Type: " + type + "\r\n\r\n" +
                std::string(kLetters.substr(first, last - first + 1));
    }
    return body + "\r\n--" + boundary + "--\r\n";
}

// Returns "" for any reply that is not multipart/byteranges, such as a single range.
std::string boundaryOf(const testing_support::rawReply& reply) {
    const std::string prefix = "multipart/byteranges; boundary=";
    auto type = reply.header("content-type");
    if (!type.starts_with(prefix)) return "";
    return type.substr(prefix.size());
}

TEST(serveContent, answersSeveralRangesWithAMultipartBody) {
    // The suffix "-2" resolves to bytes 24-25, so three parts are expected in request order.
    auto r = httptest::makeRequest("GET", "/letters.txt", {{"Range", "bytes=0-1, 4-6,-2"}});
    auto [reply, wireBody, calls] = serveLetters(r);
    ASSERT_EQ(reply.status, 206);
    auto boundary = boundaryOf(reply);
    // The boundary is 60 lowercase hex characters.
    ASSERT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(wireBody, multipartBody(boundary, {{0, 1}, {4, 6}, {24, 25}}, "text/plain; charset=utf-8"));
    EXPECT_EQ(reply.header("content-length"), std::to_string(wireBody.size()));
    // A multipart reply has no top-level Content-Range; each part carries its own.
    EXPECT_FALSE(reply.has("content-range"));

    // HEAD announces the same length; the boundary differs per reply, its length does not.
    auto head = httptest::makeRequest("HEAD", "/letters.txt", {{"Range", "bytes=0-1, 4-6,-2"}});
    auto headReply = serveLetters(head);
    EXPECT_EQ(headReply.reply.status, 206);
    EXPECT_EQ(headReply.reply.header("content-length"), std::to_string(wireBody.size()));
    EXPECT_EQ(headReply.wireBody, "");
    // A fresh boundary per reply, but of fixed length, so HEAD and GET still agree on
    // Content-Length.
    EXPECT_NE(boundaryOf(headReply.reply), boundary);
}

TEST(serveContent, choosesTheContentType) {
    auto r = httptest::makeRequest("GET", "/x");
    // The extension of the name decides first.
    EXPECT_EQ(serveLetters(r, kModified, "sheet.css").reply.header("content-type"), "text/css; charset=utf-8");
    // An unknown extension falls back to sniffing the content.
    auto pdf = httptest::capture(r, [&](http::response& w) {
        // The "%PDF" prefix is what sniffing recognises here.
        http::serveContent(w, r, "report.unknownext", kModified, std::string_view("%PDF-1.4 binary"));
    });
    EXPECT_EQ(pdf.reply.header("content-type"), "application/pdf");
    // A type the caller set is kept, and also labels multipart parts.
    auto preset = httptest::makeRequest("GET", "/x", {{"Range", "bytes=0-0,2-2"}});
    auto kept = httptest::capture(preset, [&](http::response& w) {
        // Set before serveContent runs; it must be kept and also label every part.
        w.header().set(http::bhttp::field::content_type, "video/x-custom");
        http::serveContent(w, preset, "letters.txt", kModified, std::string_view(kLetters));
    });
    EXPECT_EQ(kept.wireBody, multipartBody(boundaryOf(kept.reply), {{0, 0}, {2, 2}}, "video/x-custom"));
}

TEST(serveContent, sendsNoDateWithoutAModificationTime) {
    // No value and 0 both mean "unknown". Then no Last-Modified is sent, date conditions are
    // ignored, and If-Range cannot match, so the range is dropped and the whole content goes out
    // with 200.
    for (std::optional<std::time_t> unknown : {std::optional<std::time_t>(), std::optional<std::time_t>(0)}) {
        // Without a time, date conditions are ignored and If-Range never matches.
        auto r = httptest::makeRequest("GET", "/letters.txt",
                                       {{"If-Modified-Since", kAtModified},
                                        {"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"},
                                        {"Range", "bytes=0-1"},
                                        {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}});
        auto [reply, wireBody, calls] = serveLetters(r, unknown);
        EXPECT_EQ(reply.status, 200);
        EXPECT_FALSE(reply.has("last-modified"));
        EXPECT_EQ(wireBody, kLetters);
    }
}

TEST(serveContent, answersAnEmptyFileWholeWhateverTheRange) {
    // Content of length 0 never gives 206 or 416: every range gets 200 with Content-Length 0.
    for (const char* range : {"bytes=0-1", "bytes=-5", "bytes=5-"}) {
        SCOPED_TRACE(range);
        auto r = httptest::makeRequest("GET", "/empty.txt", {{"Range", range}});
        auto [reply, wireBody, calls] = httptest::capture(r, [&](http::response& w) {
            http::serveContent(w, r, "empty.txt", kModified, std::string_view());
        });
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-length"), "0");
        EXPECT_EQ(wireBody, "");
    }
}

// ---- local files ----

httptest::captured serveLocal(const http::request& r, const std::string& path) {
    return httptest::capture(r, [&](http::response& w) { http::serveFile(w, r, path); });
}

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // (i * 7) % 26 alone repeats every 26 bytes; adding i / 251 shifts the pattern every 251
    // bytes, so a chunk sent from the wrong offset would not match.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

TEST(serveFile, streamsLargeFilesInChunksWithRanges) {
    testing_support::tempDir dir;
    // Larger than one sendFile chunk, so the whole-file reply needs several.
    auto content = patternBytes((std::size_t{9} << 20) + 123);
    auto path = dir.write("movie.mkv", content).string();

    auto whole = serveLocal(httptest::makeRequest("GET", "/m"), path);
    EXPECT_EQ(whole.reply.status, 200);
    EXPECT_EQ(whole.reply.header("content-type"), "video/x-matroska");
    EXPECT_EQ(whole.reply.header("content-length"), std::to_string(content.size()));
    // EXPECT_TRUE on the comparison keeps a mismatch from printing 9 MiB of output.
    EXPECT_TRUE(whole.wireBody == content);
    // Several sendFile calls show the whole file went out in chunks.
    EXPECT_GE(whole.sendFileCalls, 3);

    // From 9437180 to the last byte at 9437306: the final 127 bytes.
    auto tail = serveLocal(httptest::makeRequest("GET", "/m", {{"Range", "bytes=9437180-"}}), path);
    EXPECT_EQ(tail.reply.status, 206);
    EXPECT_EQ(tail.reply.header("content-range"), "bytes 9437180-9437306/9437307");
    EXPECT_TRUE(tail.wireBody == content.substr(9437180));

    auto parts = serveLocal(httptest::makeRequest("GET", "/m", {{"Range", "bytes=0-9,1000-1009"}}), path);
    std::string boundary = boundaryOf(parts.reply);
    ASSERT_FALSE(boundary.empty());
    // Only the second part and the closing delimiter are checked, which also confirms that parts
    // carry the file's content type.
    EXPECT_NE(parts.wireBody.find("Content-Range: bytes 1000-1009/9437307\r\nContent-Type: video/x-matroska\r\n\r\n" +
                                  content.substr(1000, 10) + "\r\n--" + boundary + "--\r\n"),
              std::string::npos);
    EXPECT_EQ(parts.reply.header("content-length"), std::to_string(parts.wireBody.size()));

    auto head = serveLocal(httptest::makeRequest("HEAD", "/m"), path);
    EXPECT_EQ(head.reply.header("content-length"), std::to_string(content.size()));
    EXPECT_EQ(head.wireBody, "");
    // HEAD reads nothing from the file.
    EXPECT_EQ(head.sendFileCalls, 0);
}

TEST(serveFile, comparesFileTimesToTheSecond) {
    testing_support::tempDir dir;
    // The explicit length 11 keeps the embedded NUL bytes. Since the extension is unknown, the
    // "ID3" start is what sniffing goes by.
    auto path = dir.write("song.unknownext", std::string("ID3\3\0\0\0 tag", 11)).string();
    // A modification time with a fraction: Last-Modified drops it, and so must the comparisons.
    timespec times[2] = {{kModified, 0}, {kModified, 750'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    auto plain = serveLocal(httptest::makeRequest("GET", "/s"), path);
    EXPECT_EQ(plain.reply.header("last-modified"), kAtModified);
    EXPECT_EQ(plain.reply.header("content-type"), "audio/mpeg");  // sniffed: the extension is unknown

    // 304 on equality proves the comparison drops the fraction; the later If-Unmodified-Since and
    // If-Range checks pass only for the same reason.
    auto notModified = serveLocal(httptest::makeRequest("GET", "/s", {{"If-Modified-Since", kAtModified}}), path);
    EXPECT_EQ(notModified.reply.status, 304);
    auto unmodified = serveLocal(httptest::makeRequest("GET", "/s", {{"If-Unmodified-Since", kAtModified}}), path);
    EXPECT_EQ(unmodified.reply.status, 200);
    auto ranged = serveLocal(
        httptest::makeRequest("GET", "/s", {{"Range", "bytes=0-2"}, {"If-Range", kAtModified}}), path);
    EXPECT_EQ(ranged.reply.status, 206);
    EXPECT_EQ(ranged.wireBody, "ID3");
}

TEST(serveFile, answersOpenFailures) {
    testing_support::tempDir dir;
    auto r = httptest::makeRequest("GET", "/x");
    // A missing file, and a path going through a regular file, both give 404. A directory gives
    // 500.
    auto missing = serveLocal(r, (dir.path() / "missing.mkv").string());
    EXPECT_EQ(missing.reply.status, 404);
    EXPECT_EQ(missing.wireBody, "404 page not found\n");

    auto underAFile = serveLocal(r, dir.write("plain.txt", "x").string() + "/inside.mkv");
    EXPECT_EQ(underAFile.reply.status, 404);

    auto folder = serveLocal(r, dir.path().string());
    EXPECT_EQ(folder.reply.status, 500);
    EXPECT_EQ(folder.wireBody, "500 Internal Server Error\n");
}

// The status serveFile gives for `path` in a child process running as an unprivileged user; root
// reads every file, so the permission check is only real below it. -1 when the switch failed.
int statusAsNobody(const std::string& path) {
    // The pipe carries the child's status int back to the parent.
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        int status = -1;
        // The group is set first, since after setuid drops root the process could no longer change
        // its group.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            auto r = httptest::makeRequest("GET", "/x");
            // The child's memory is a copy of the parent's, so the status goes back through the
            // pipe; _exit then skips exit handlers and test teardown in the copy.
            status = serveLocal(r, path).reply.status;
        }
        (void)!::write(fds[1], &status, sizeof status);
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = -1;
    // A short read, for example when the child died before writing, counts as -1.
    if (::read(fds[0], &status, sizeof status) != sizeof status) status = -1;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return status;
}

TEST(serveFile, answersForbiddenForUnreadableFiles) {
    testing_support::tempDir dir;
    auto path = dir.write("secret.mkv", "data").string();
    // Mode 0 makes the file unreadable to everyone but root.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (::geteuid() != 0) {
        auto reply = serveLocal(httptest::makeRequest("GET", "/x"), path);
        EXPECT_EQ(reply.reply.status, 403);
        EXPECT_EQ(reply.wireBody, "403 Forbidden\n");
        return;
    }
    // Root bypasses file permissions, so the check runs in a child with lowered privileges and is
    // skipped if the switch fails.
    int status = statusAsNobody(path);
    if (status == -1) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(status, 403);
}

}  // namespace
