// Probing: the report reader on hand-written reports, and real ffprobe runs on generated media.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stop_token>
#include <thread>

#include "catalog/probe.h"
#include "testing/media_fixtures.h"
#include "testing/temp_dir.h"

namespace {

using catalog::probeResult;
using catalog::readProbeReport;

// Reads a report that must parse. On failure it records the error text and returns a default-built
// result, so the caller's field checks fail visibly instead of touching an empty expected.
probeResult readOK(const std::string& report, const std::string& path = "/lib/x.mkv") {
    auto result = readProbeReport(report, path);
    EXPECT_TRUE(result.has_value()) << report << " -> " << (result ? "" : result.error());
    return result.value_or(probeResult{});
}

// Each case wraps one raw JSON duration value in a minimal report. Values that don't read as a
// number ("N/A", "", "12 s", "nan", null) give 0. Fractions are cut, not rounded: "0.9999" s gives
// 999 ms. Exponent form is read, so "1e2" is 100 s, which is 100000 ms.
TEST(readProbeReport, durationIsTruncatedToMilliseconds) {
    struct {
        const char* duration;
        int64_t ms;
    } cases[] = {{"\"N/A\"", 0}, {"\"0.25\"", 250}, {"\"0.9999\"", 999}, {"\"\"", 0},
                 {"\"5025.123456\"", 5025123}, {"\"1e2\"", 100000}, {"\"12 s\"", 0}, {"\"nan\"", 0}, {"null", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        EXPECT_EQ(readOK(std::string(R"({"format":{"format_name":"wav","duration":)") + c.duration + "}}").DurationMs,
                  c.ms);
    }
    // A report with no duration key at all also gives 0.
    EXPECT_EQ(readOK(R"({"format":{"format_name":"wav"}})").DurationMs, 0);
}

// Streams are scanned in order, and Video and Audio each take the first matching stream's codec.
// Here aac beats the later ac3, h264 beats mjpeg, and the subtitle stream is skipped. The duration
// "1.5" becomes 1500 ms.
TEST(readProbeReport, firstVideoAndAudioStreamsWin) {
    auto result = readOK(R"({"streams":[{"codec_type":"audio","codec_name":"aac"},
        {"codec_type":"subtitle","codec_name":"subrip"},{"codec_type":"video","codec_name":"h264"},
        {"codec_type":"audio","codec_name":"ac3"},{"codec_type":"video","codec_name":"mjpeg"}],
        "format":{"format_name":"matroska,webm","duration":"1.5"}})");
    EXPECT_EQ(result.Container, "matroska,webm");
    EXPECT_EQ(result.Video, "h264");
    EXPECT_EQ(result.Audio, "aac");
    EXPECT_EQ(result.DurationMs, 1500);

    // A first stream without a codec name leaves the member open for a later one.
    result = readOK(R"({"streams":[{"codec_type":"video","codec_name":""},{"codec_type":"video","codec_name":"hevc"},
        {"codec_type":"Audio","codec_name":"mp3"}]})");
    EXPECT_EQ(result.Video, "hevc");
    // The codec_type match is case-exact, so "Audio" is not an audio stream and Audio stays empty.
    EXPECT_EQ(result.Audio, "");
}

// Container tags are used when any of them is non-empty, else the first audio stream's tags.
// album_artist beats artist unless it is empty. Keys are case-exact, so "ARTIST" is missed and the
// artist defaults to "Unknown Artist". A " - Topic" suffix is cut from the artist.
TEST(readProbeReport, tagsComeFromTheContainerElseTheFirstAudioStream) {
    struct {
        const char* name;
        const char* report;
        const char* artist;
        const char* album;
        const char* title;
    } cases[] = {
        {"album artist wins",
         R"({"format":{"tags":{"artist":"Solo","album_artist":"Band","album":"A","title":"T"}}})", "Band", "A", "T"},
        {"empty album artist", R"({"format":{"tags":{"artist":"Solo","album_artist":"","album":"A"}}})", "Solo", "A",
         ""},
        {"keys are exact", R"({"format":{"tags":{"ARTIST":"Loud","Album":"B","title":"T"}}})", "Unknown Artist", "",
         "T"},
        {"tags on the audio stream (Ogg, Opus)",
         R"({"streams":[{"codec_type":"video","codec_name":"theora","tags":{"artist":"Wrong"}},
            {"codec_type":"audio","codec_name":"vorbis",
             "tags":{"artist":"Ogg Artist","album":"Ogg Album","title":"Ogg"}},
            {"codec_type":"audio","codec_name":"opus","tags":{"artist":"Second"}}],"format":{"format_name":"ogg"}})",
         "Ogg Artist", "Ogg Album", "Ogg"},
        {"container tags keep priority",
         R"({"streams":[{"codec_type":"audio","tags":{"artist":"Stream","album":"S"}}],
            "format":{"tags":{"title":"C"}}})",
         "Unknown Artist", "", "C"},
        {"empty container tags count as none",
         R"({"streams":[{"codec_type":"audio","tags":{"artist":"Stream"}}],"format":{"tags":{"artist":""}}})", "Stream",
         "", ""},
        {"channel suffix cleaned", R"({"format":{"tags":{"artist":"Queen - Topic"}}})", "Queen", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = readOK(c.report);
        EXPECT_EQ(result.Artist, c.artist);
        EXPECT_EQ(result.Album, c.album);
        EXPECT_EQ(result.Title, c.title);
    }
    // With no tags the artist rules fall back on the file name.
    EXPECT_EQ(readOK("{}", "/lib/03 - Queen - Bohemian Rhapsody.mp3").Artist, "Queen");
}

// Each report is not JSON, has a non-object top, or has a known key of the wrong JSON type:
// duration as a number, artist as a number, format as a string, streams as an object, codec_name
// as an array. All must fail with a non-empty message rather than a partial result.
TEST(readProbeReport, malformedReportsFail) {
    for (const char* report : {"", "not json", "[1,2]", R"({"format":{"duration":1.5}})",
                               R"({"format":{"tags":{"artist":7}}})", R"({"format":"ogg"})",
                               R"({"streams":{"codec_type":"audio"}})", R"({"streams":[{"codec_name":["x"]}]})"}) {
        SCOPED_TRACE(report);
        auto result = readProbeReport(report, "/lib/x.mp3");
        ASSERT_FALSE(result.has_value());
        EXPECT_FALSE(result.error().empty());
    }
}

// Runs the real tools against files generated into a fresh temporary library folder, and skips the
// test when ffmpeg or ffprobe can't be found.
class realProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::mediaToolsFound()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    testing_support::tempDir library_{"sorvane-probe"};
};

// Generates one file per extension and probes it. The container must be named exactly as ffprobe
// reports it, several extensions share "mov,mp4,m4a,3gp,3g2,mj2", and audio-only files give an
// empty Video.
TEST_F(realProbe, everyFormatGivesContainerCodecsDurationAndTags) {
    const testing_support::mediaTags tags{"Artist Name", "", "Album Name", "Track Title"};
    const char* artist = "Artist Name";
    const char* album = "Album Name";
    const char* title = "Track Title";
    struct {
        const char* file;
        const char* container;
        const char* video;
        const char* audio;
        const char* album;  // null: the format keeps no such tag where the probe reads it
        const char* title;
    } cases[] = {
        {"a.mkv", "matroska,webm", "h264", "aac", nullptr, title},  // Matroska reports ARTIST, ALBUM in capitals
        {"a.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", album, title},
        {"a.m4v", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", album, title},
        {"a.mov", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", album, title},
        {"a.avi", "avi", "mpeg4", "mp3", nullptr, title},  // AVI keeps the album as "product"
        {"a.webm", "matroska,webm", "vp9", "opus", nullptr, title},
        {"a.ts", "mpegts", "h264", "aac", nullptr, nullptr},
        {"a.mp3", "mp3", "", "mp3", album, title},
        {"a.flac", "flac", "", "flac", album, title},
        {"a.m4a", "mov,mp4,m4a,3gp,3g2,mj2", "", "aac", album, title},
        {"a.aac", "aac", "", "aac", nullptr, nullptr},
        {"a.ogg", "ogg", "", "vorbis", album, title},
        {"a.opus", "ogg", "", "opus", album, title},
        {"a.wav", "wav", "", "pcm_s16le", album, title},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = testing_support::makeMediaFile(library_.path() / c.file, tags);
        // An empty stop token, so this probe can't be cancelled.
        auto result = catalog::probe({}, path.string());
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->Container, c.container);
        EXPECT_EQ(result->Video, c.video);
        EXPECT_EQ(result->Audio, c.audio);
        // The bounds leave room on both sides of one second for encoder padding and rounding.
        EXPECT_GT(result->DurationMs, 900);
        EXPECT_LT(result->DurationMs, 1200);
        // Artist and album are checked together only where the format keeps the album where the
        // probe reads it. The title has its own null check because .ts and .aac keep neither.
        if (c.album) {
            EXPECT_EQ(result->Artist, artist);
            EXPECT_EQ(result->Album, c.album);
        }
        if (c.title) {
            EXPECT_EQ(result->Title, c.title);
        }
    }
}

// In Ogg and Opus the tags sit on the audio stream, and there too album_artist "The Band" beats
// the artist "Guest Singer".
TEST_F(realProbe, albumArtistTagOfOggAndOpusWins) {
    for (const char* file : {"b.ogg", "b.opus"}) {
        SCOPED_TRACE(file);
        const auto path =
            testing_support::makeMediaFile(library_.path() / file, {"Guest Singer", "The Band", "Record", "Song"});
        auto result = catalog::probe({}, path.string());
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->Artist, "The Band");
        EXPECT_EQ(result->Album, "Record");
    }
}

TEST_F(realProbe, failuresGiveAnErrorAndNoResult) {
    const auto notMedia = library_.write("broken.mkv", "this is not a video");
    auto result = catalog::probe({}, notMedia.string());
    ASSERT_FALSE(result.has_value());
    // A tool that runs and fails is reported by its exit status alone, not by its output.
    EXPECT_EQ(result.error(), "exit status 1");

    // A token stopped before the call makes probe fail with "context canceled", even for a valid
    // file.
    std::stop_source fired;
    fired.request_stop();
    const auto real = testing_support::makeMediaFile(library_.path() / "c.mp3");
    result = catalog::probe(fired.get_token(), real.string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "context canceled");
}

/// Puts a folder with a fake ffprobe first on PATH for one test.
class fakeProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept only when set, so TearDown has something to restore.
        if (const char* path = std::getenv("PATH")) savedPath_ = path;
        // PATH is then replaced by this bin folder alone, so the only ffprobe that can be found is
        // one installed by the test.
        std::filesystem::create_directories(tools_.path() / "bin");
        ::setenv("PATH", (tools_.path() / "bin").c_str(), 1);
    }
    void TearDown() override {
        if (savedPath_) ::setenv("PATH", savedPath_->c_str(), 1);
    }
    // Writes the script as bin/ffprobe with a shell line in front; the chmod to 0755 makes it
    // runnable for the PATH lookup.
    void install(const std::string& script) {
        auto tool = tools_.write("bin/ffprobe", "#!/bin/sh\n" + script);
        ::chmod(tool.c_str(), 0755);
    }
    testing_support::tempDir tools_{"sorvane-fake-probe"};
    std::optional<std::string> savedPath_;
};

// The fake writes each argument on its own line to a file, then prints a minimal report. The path
// holds a quote, spaces and a dollar sign, and it must arrive unchanged as one final argument.
TEST_F(fakeProbe, runsTheToolWithExactlyTheProbeArguments) {
    const auto argsFile = tools_.path() / "args";
    install("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile.string() +
            "'\necho '{\"format\":{\"format_name\":\"fake\"}}'\n");
    auto result = catalog::probe({}, "/lib/it's a $file.mkv");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->Container, "fake");
    std::ifstream in(argsFile);
    std::string args((std::istreambuf_iterator<char>(in)), {});
    // Expected order: "-v error", then the -show_entries field list, then "-of json", then the
    // path last.
    EXPECT_EQ(args,
              "-v\nerror\n-show_entries\n"
              "format=format_name,duration:format_tags=artist,album_artist,album,title:stream=codec_type,codec_name"
              ":stream_tags=artist,album_artist,album,title\n-of\njson\n/lib/it's a $file.mkv\n");
}

// The fake sleeps 30 s, and a stop requested after 200 ms must end probe well within 10 s with
// "signal: killed". That shows the running process is killed on stop rather than waited for.
TEST_F(fakeProbe, aStopKillsTheRunningTool) {
    install("exec /bin/sleep 30\n");
    std::stop_source stop;
    // The jthread joins when it leaves scope, so the stopper can't outlive the stop source it
    // captures.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto result = catalog::probe(stop.get_token(), "/lib/a.mkv");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "signal: killed");
}

// Nothing is installed, so PATH holds only an empty folder and the executable lookup fails.
TEST_F(fakeProbe, aMissingToolIsAnError) {
    auto result = catalog::probe({}, "/lib/a.mkv");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "exec: \"ffprobe\": executable file not found in $PATH");
}

// The tool exits normally but prints a duration as a number. The reader rejects that, and the
// error must name the offending key.
TEST_F(fakeProbe, aToolThatPrintsGarbageIsAnError) {
    install("echo '{\"format\":{\"duration\":3}}'\n");
    auto result = catalog::probe({}, "/lib/a.mkv");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("duration"), std::string::npos) << result.error();
}

}  // namespace
