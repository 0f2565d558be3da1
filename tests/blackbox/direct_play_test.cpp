// Direct play through the running server: exact byte ranges, content types, the root guard, the
// playback entry's life, and a real player seeking over HTTP.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "http/mime.h"
#include "playback_support.h"
#include "testing/media_fixtures.h"

namespace {

using namespace playback_blackbox;

// Reads the whole file in binary mode so every byte compares exactly with the response body.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class directPlay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::mediaToolsFound()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    // An absolute URL for ffprobe and ffmpeg, which run outside the test client and need the host
    // and port.
    std::string mediaURL(const serverProcess& server, const std::string& id) {
        return "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/media/" + id;
    }
};

TEST_F(directPlay, rangesAnswerTheExactBytes) {
    serverProcess server;
    auto file = testing_support::makeMediaFile(server.library() / "Movies" / "Clip (2020).mp4");
    scanLibrary(server);
    const std::string id = mediaID(server, file);
    const std::string bytes = fileBytes(file);
    const std::string size = std::to_string(bytes.size());
    const std::string target = "/api/v1/media/" + id;

    auto whole = server.get(target);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.header("content-type"), http::typeByExtension(".mp4"));
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_FALSE(whole.header("last-modified").empty());

    struct {
        std::string range;
        std::size_t first, count;
    } ranges[] = {{"bytes=0-1", 0, 2}, {"bytes=100-1123", 100, 1024}, {"bytes=-10", bytes.size() - 10, 10}};
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.range);
        auto part = server.get(target, "Range: " + c.range + "\r\n");
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.body, bytes.substr(c.first, c.count));
        EXPECT_EQ(part.header("content-range"), "bytes " + std::to_string(c.first) + "-" +
                                                    std::to_string(c.first + c.count - 1) + "/" + size);
    }

    // Two ranges are answered as multipart/byteranges. Each part carries its own Content-Range and
    // the mp4 type before its bytes.
    auto multi = server.get(target, "Range: bytes=0-9,20-29\r\n");
    EXPECT_EQ(multi.status, 206);
    EXPECT_TRUE(multi.header("content-type").starts_with("multipart/byteranges; boundary="));
    const std::string partType = "\r\nContent-Type: " + http::typeByExtension(".mp4") + "\r\n\r\n";
    EXPECT_NE(multi.body.find("Content-Range: bytes 0-9/" + size + partType + bytes.substr(0, 10)), std::string::npos);
    EXPECT_NE(multi.body.find("Content-Range: bytes 20-29/" + size + partType + bytes.substr(20, 10)),
              std::string::npos);

    // A range starting at the file size, one past the last byte, cannot be satisfied and answers
    // 416.
    EXPECT_EQ(server.get(target, "Range: bytes=" + size + "-\r\n").status, 416);
}

TEST_F(directPlay, typesComeFromTheExtensionTableOrTheBytes) {
    serverProcess server;
    auto mkv = testing_support::makeMediaFile(server.library() / "Show.mkv");
    auto mp3 = testing_support::makeMediaFile(server.library() / "Song.mp3");
    scanLibrary(server);
    // The unknown-extension file is written after the scan and registered with insertMedia. Its
    // type can only come from its plain-text bytes.
    std::ofstream(server.library() / "notes.zzq") << "plain words, nothing more\n";
    const std::string unknown = insertMedia(server, server.library() / "notes.zzq");

    EXPECT_EQ(server.get("/api/v1/media/" + mediaID(server, mkv)).header("content-type"),
              http::typeByExtension(".mkv"));
    EXPECT_EQ(server.get("/api/v1/media/" + mediaID(server, mp3)).header("content-type"),
              http::typeByExtension(".mp3"));
    EXPECT_EQ(server.get("/api/v1/media/" + unknown).header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(directPlay, refusedIdsAnswer404AndMakeNoEntry) {
    testing_support::tempDir elsewhere;
    serverProcess server;
    std::ofstream(elsewhere.path() / "outside.mkv") << "x";
    std::filesystem::create_directories(server.root() / "library2");
    std::ofstream(server.root() / "library2" / "sibling.mkv") << "x";
    // Malformed ids, a missing row, and rows whose paths escape the library all answer the same
    // 404. "library2" shares the prefix "library", so the guard must compare whole path parts, and
    // the ".." case must be resolved before it is compared.
    struct {
        std::string name, id;
    } cases[] = {
        {"letters", "abc"},
        {"fraction", "1.5"},
        {"empty", ""},
        {"no row", "999"},
        {"outside every root", insertMedia(server, elsewhere.path() / "outside.mkv")},
        {"sibling of the library", insertMedia(server, server.root() / "library2" / "sibling.mkv")},
        {"climbs out of the library", insertMedia(server, server.library() / ".." / "library2" / "sibling.mkv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = server.get("/api/v1/media/" + c.id);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "404 page not found\n");
    }
    // None of the refused requests leaves a playback entry behind.
    EXPECT_EQ(server.get("/api/v1/activity/playback").body, "[]\n");
}

TEST_F(directPlay, headTouchesAndEndsTheEntry) {
    serverProcess server;
    auto file = testing_support::makeMediaFile(server.library() / "Clip.mkv");
    scanLibrary(server);
    const std::string id = mediaID(server, file);

    // HEAD sends the length without a body. The X-Sorvane-Client header becomes the entry's client
    // name, and the entry id is the media id, "@" and the client address.
    auto head = server.request("HEAD", "/api/v1/media/" + id, "X-Sorvane-Client: Living Room\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(std::filesystem::file_size(file)));
    EXPECT_EQ(head.body, "");

    auto entry = entryFor(playbackList(server), id);
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry["id"], id + "@127.0.0.1");
    EXPECT_EQ(entry["mode"], "Direct Play");
    EXPECT_EQ(entry["state"], "stopped");
    EXPECT_EQ(entry["client"], "Living Room");
    EXPECT_EQ(entry["address"], "127.0.0.1");
    EXPECT_EQ(entry["name"], "Clip");
    EXPECT_TRUE(entry.contains("ended_at"));
}

TEST_F(directPlay, entryPlaysWhileBytesFlowAndStopsWhenTheClientLeaves) {
    serverProcess server;
    // Larger than every socket buffer on the way, so the response is still running below.
    const auto big = server.library() / "Big.mkv";
    std::ofstream(big).close();
    // 256 << 20 is 256 MiB, made by resizing an empty file rather than writing its bytes.
    std::filesystem::resize_file(big, 256 << 20);
    const std::string id = insertMedia(server, big, "Big");

    // Only the first 64 KiB (64 << 10) are read. The rest stays unsent, which keeps the response
    // open while the entry is checked.
    openStream stream(server.port(), "/api/v1/media/" + id, 64 << 10);
    ASSERT_TRUE(stream.readStart());
    EXPECT_NE(stream.received().find("200 OK"), std::string::npos);
    auto entry = entryFor(playbackList(server), id);
    EXPECT_EQ(entry["state"], "playing");
    EXPECT_FALSE(entry.contains("ended_at"));

    stream.hangUp();
    // The entry only turns "stopped" after the server notices the closed socket, so the check
    // polls rather than reading once.
    EXPECT_TRUE(eventually([&] { return entryFor(playbackList(server), id)["state"] == "stopped"; }));
    // A stop request for the caller's own entry, and for an id nobody plays, both answer the same.
    EXPECT_EQ(server.request("DELETE", "/api/v1/activity/playback/" + id).body,
              "{\"media_id\":" + id + ",\"stopped\":true}\n");
    EXPECT_EQ(server.request("DELETE", "/api/v1/activity/playback/12345").body,
              "{\"media_id\":12345,\"stopped\":true}\n");
    auto bad = server.request("DELETE", "/api/v1/activity/playback/abc");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "invalid media id\n");
}

TEST_F(directPlay, realPlayerSeeksThroughRanges) {
    serverProcess server;
    auto file = testing_support::makeMediaFile(server.library() / "Indexed last.mp4");
    const std::string bytes = fileBytes(file);
    // The index follows the media data, so a player must ask for the end of the file first.
    ASSERT_GT(bytes.find("moov"), bytes.find("mdat"));
    scanLibrary(server);
    const std::string url = mediaURL(server, mediaID(server, file));

    // ffprobe must find the index at the end, so the reported duration of the fixture, about 1 s,
    // only comes out right if the ranges work.
    std::string duration =
        run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", url});
    EXPECT_NEAR(std::stod(duration.empty() ? "0" : duration), 1.0, 0.2);
    // ffmpeg seeks to 0.5 s and decodes one frame, which needs a second open of the URL.
    run("ffmpeg", {"-nostdin", "-v", "error", "-ss", "0.5", "-i", url, "-frames:v", "1", "-f", "null", "-"});

    std::size_t requests = 0;
    const std::string log = server.log();
    // Searching from at + 1 counts each request line of the log once.
    for (std::size_t at = log.find("GET /api/v1/media/"); at != std::string::npos;
         at = log.find("GET /api/v1/media/", at + 1)) {
        ++requests;
    }
    EXPECT_GE(requests, 3u);  // two opens, at least one of them jumping to the index with a range
}

}  // namespace
