// Live transcodes through the running server and the real ffmpeg: the stream's format, the options
// that reach ffmpeg, the session record, and ffmpeg's end when the client goes away.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "playback_support.h"
#include "testing/media_fixtures.h"

namespace {

using namespace playback_blackbox;

/// A tool folder whose ffmpeg notes its process id and arguments, then becomes the real ffmpeg.
class transcodeTest : public ::testing::Test {
protected:
    // Skips unless the real ffmpeg and ffprobe are installed. The wrapper script appends "$$ $*"
    // to ffmpeg.log. `$$` is the shell's pid, and because the script then `exec`s the real ffmpeg,
    // that pid is ffmpeg's own. Tests can therefore signal-check the real process.
    void SetUp() override {
        if (!testing_support::mediaToolsFound()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        tools_.script("ffmpeg", "echo \"$$ $*\" >> '" + tools_.file("ffmpeg.log").string() + "'\nexec '" +
                                    *platform::lookPath("ffmpeg") + "' \"$@\"\n");
    }

    /// Each ffmpeg run as "pid args...", one per line.
    std::vector<std::string> ffmpegRuns() const {
        // A log that does not exist yet, because ffmpeg never ran, reads as an empty list.
        std::ifstream in(tools_.file("ffmpeg.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    pid_t lastFFmpegPID() const {
        auto runs = ffmpegRuns();
        // `stoi` stops at the first space, so only the leading pid field is parsed. With no runs
        // logged the result is -1, which tests treat as "not started".
        return runs.empty() ? -1 : std::stoi(runs.back());
    }

    /// A received transport stream as "format codec codec ...".
    std::string probeStream(const std::string& bytes) const {
        // Both probe helpers overwrite the same received.ts file. The result lists the container
        // and then each stream's codec in ffprobe's order, for example "mpegts h264 aac".
        std::filesystem::path file = tools_.file("received.ts");
        std::ofstream(file, std::ios::binary) << bytes;
        auto probed = parseJSON(run("ffprobe", {"-v", "error", "-show_entries", "format=format_name:stream=codec_name",
                                                "-of", "json", file.string()}));
        std::string out = probed["format"].value("format_name", "");
        for (const auto& stream : probed["streams"]) out += " " + stream.value("codec_name", "");
        return out;
    }

    double probeDuration(const std::string& bytes) const {
        std::filesystem::path file = tools_.file("received.ts");
        std::ofstream(file, std::ios::binary) << bytes;
        std::string text = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                           "default=nw=1:nk=1", file.string()});
        // ffprobe printing nothing yields -1, which fails any positive-duration check.
        return text.empty() ? -1 : std::stod(text);
    }

    serverProcess start() const {
        // The server's PATH is replaced by the tool folder, so the ffmpeg it finds is the logging
        // wrapper.
        return serverProcess(testing_support::serverOptions{.env = {{"PATH", tools_.path(true)}}});
    }

    toolFolder tools_{"ffprobe"};
};

// The file is found by a real library scan, and its id is read back from the server.
TEST_F(transcodeTest, streamsMpegTSWithH264AndAACAndRecordsTheSession) {
    serverProcess server = start();
    auto file = testing_support::makeMediaFile(server.library() / "Clip.mkv");
    scanLibrary(server);
    const std::string id = mediaID(server, file);

    // The X-Sorvane-Client header becomes the client name in the playback list. The
    // x-sorvane-transcode header reads "h264_nvenc/aac" in every test here, including CPU runs.
    // The encoder actually used is the one in the session record.
    auto reply = server.get("/api/v1/transcode/" + id, "X-Sorvane-Client: Tablet\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "video/mp2t");
    EXPECT_EQ(reply.header("x-sorvane-transcode"), "h264_nvenc/aac");
    EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
    EXPECT_EQ(probeStream(reply.body), "mpegts h264 aac");

    // The session is read after the whole body has arrived. It must already be "completed", with
    // an end time and no error, and its id starts with the media id and a dash.
    auto sessions = transcodeList(server);
    ASSERT_EQ(sessions.size(), 1u);
    auto session = sessions[0];
    EXPECT_TRUE(session["id"].get<std::string>().starts_with(id + "-"));
    EXPECT_EQ(session["name"], "Clip");
    EXPECT_EQ(session["state"], "completed");
    EXPECT_EQ(session["video"], "libx264");  // mode "auto" and no nvidia-smi on PATH
    EXPECT_EQ(session["audio"], "aac stereo / 48 kHz / 192k");
    EXPECT_EQ(session["decode"], "CPU / software");
    EXPECT_EQ(session["encode"], "CPU / software \u2022 balanced");
    EXPECT_TRUE(session.contains("ended_at"));
    EXPECT_FALSE(session.contains("error"));

    // The playback entry records the mode and client and has returned to "stopped" once the stream
    // ended.
    auto entry = entryFor(playbackList(server), id);
    EXPECT_EQ(entry["mode"], "Transcode");
    EXPECT_EQ(entry["client"], "Tablet");
    EXPECT_EQ(entry["state"], "stopped");
}

TEST_F(transcodeTest, startAndBitrateCapReachFFmpeg) {
    serverProcess server = start();
    auto file = testing_support::makeMediaFile(server.library() / "Clip.mkv");
    scanLibrary(server);

    // start_ms=500 must appear as "-ss 0.500", placed before "-i" so ffmpeg seeks in the input.
    // 2.5 Mbps becomes "-b:v 2500k -maxrate 2500k", with a buffer of twice the rate, "5000k".
    auto reply = server.get("/api/v1/transcode/" + mediaID(server, file) + "?start_ms=500&max_bitrate_mbps=2.5");
    EXPECT_EQ(reply.status, 200);
    auto runs = ffmpegRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("-loglevel error -ss 0.500 -i " + file.string() + " -map"), std::string::npos) << runs[0];
    EXPECT_NE(runs[0].find("-b:v 2500k -maxrate 2500k -bufsize 5000k"), std::string::npos) << runs[0];
    // The fixture lasts about one second, so entering at half a second should leave roughly half a
    // second. The wide window allows for keyframe and container rounding.
    double duration = probeDuration(reply.body);
    EXPECT_GT(duration, 0.2);
    EXPECT_LT(duration, 0.75);  // the second-long fixture, entered half-way
    EXPECT_EQ(transcodeList(server)[0]["video"], "libx264 \u2022 2500k");
}

TEST_F(transcodeTest, savedSettingsChooseEncoderPresetAndAudio) {
    serverProcess server = start();
    auto file = testing_support::makeMediaFile(server.library() / "Clip.mkv");
    scanLibrary(server);
    // Mode "cpu" with preset "quality" should produce libx264 with "-preset medium". Audio "copy"
    // should produce "-c:a copy". The stream still probes as aac because copy passes the source
    // audio through.
    auto saved = server.request("PUT", "/api/v1/settings/transcoding", "",
                                R"({"mode":"cpu","gpu_index":"0","preset":"quality","audio":"copy",)"
                                R"("audio_bitrate":"128k","lan_policy":"allow"})");
    ASSERT_EQ(saved.status, 200) << saved.body;

    auto reply = server.get("/api/v1/transcode/" + mediaID(server, file));
    EXPECT_EQ(reply.header("x-sorvane-transcode"), "h264_nvenc/aac");
    EXPECT_EQ(probeStream(reply.body), "mpegts h264 aac");
    auto runs = ffmpegRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("-c:v libx264 -preset medium -c:a copy -mpegts_flags"), std::string::npos) << runs[0];
    auto session = transcodeList(server)[0];
    EXPECT_EQ(session["encode"], "CPU / software \u2022 quality");
    EXPECT_EQ(session["audio"], "copy / no audio transcode");
}

TEST_F(transcodeTest, fileWithoutAudioTranscodes) {
    serverProcess server = start();
    const auto silent = server.library() / "Silent.mkv";
    // Builds a one-second, video-only file with lavfi's test pattern. insertMedia registers it
    // directly, without a scan.
    run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=1", "-c:v",
                   "libx264", "-preset", "ultrafast", silent.string()});
    const std::string id = insertMedia(server, silent, "Silent");

    auto reply = server.get("/api/v1/transcode/" + id);
    // With no audio input the stream carries a single h264 stream, and the run still completes.
    EXPECT_EQ(probeStream(reply.body), "mpegts h264");
    EXPECT_EQ(transcodeList(server)[0]["state"], "completed");
}

TEST_F(transcodeTest, clientLeavingMidStreamEndsFFmpeg) {
    serverProcess server = start();
    // Two minutes: far longer than the test needs the stream to run.
    const auto longFile = server.library() / "Long.mkv";
    // A two-minute file keeps ffmpeg busy long after the test has read the start of the stream.
    run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=120", "-f",
                   "lavfi", "-i", "sine=duration=120", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                   longFile.string()});
    const std::string id = insertMedia(server, longFile, "Long");

    // 188 bytes is one MPEG-TS packet, so the client waits for eight packets. readStart succeeds
    // once that much has arrived, by which point ffmpeg has logged its pid.
    openStream stream(server.port(), "/api/v1/transcode/" + id, 188 * 8);
    ASSERT_TRUE(stream.readStart());
    pid_t ffmpeg = lastFFmpegPID();
    ASSERT_GT(ffmpeg, 0);
    EXPECT_EQ(transcodeList(server)[0]["state"], "running");

    stream.hangUp();
    // Signal 0 delivers nothing and only tests whether the pid exists. ESRCH means the process is
    // gone.
    EXPECT_TRUE(eventually([&] { return ::kill(ffmpeg, 0) != 0 && errno == ESRCH; }));
    // A hang-up ends the session as "failed", with the kill reported both in the session's error
    // and in the server log. The playback entry returns to "stopped".
    EXPECT_TRUE(eventually([&] { return transcodeList(server)[0]["state"] == "failed"; }));
    EXPECT_EQ(transcodeList(server)[0]["error"], "signal: killed");
    EXPECT_TRUE(eventually([&] { return server.log().find("transcode: signal: killed") != std::string::npos; }));
    EXPECT_EQ(entryFor(playbackList(server), id)["state"], "stopped");
}

TEST_F(transcodeTest, silentFFmpegDiesAtOnceWhenTheClientHangsUp) {
    // An ffmpeg that writes nothing, like one seeking far into a file.
    tools_.script("ffmpeg", "echo \"$$\" >> '" + tools_.file("ffmpeg.log").string() + "'\nexec sleep 60\n");
    serverProcess server = start();
    std::ofstream(server.library() / "Film.mkv") << "x";
    const std::string id = insertMedia(server, server.library() / "Film.mkv", "Film");

    openStream stream(server.port(), "/api/v1/transcode/" + id);
    // Because no bytes arrive, the test waits for the pid to appear in the log instead of waiting
    // for stream data.
    ASSERT_TRUE(eventually([&] { return lastFFmpegPID() > 0; }));
    pid_t ffmpeg = lastFFmpegPID();

    // While it runs, both lists show it.
    auto session = transcodeList(server)[0];
    EXPECT_EQ(session["state"], "running");
    EXPECT_EQ(session["name"], "Film");
    auto entry = entryFor(playbackList(server), id);
    EXPECT_EQ(entry["mode"], "Transcode");
    EXPECT_EQ(entry["state"], "playing");
    EXPECT_EQ(entry["address"], "127.0.0.1");

    // The stand-in would sleep for a minute: only the hang-up can end it this soon.
    stream.hangUp();
    // The second argument gives a tighter limit than the other waits. The sleep lasts a minute, so
    // only the server reacting to the hang-up can end the process that quickly.
    EXPECT_TRUE(eventually([&] { return ::kill(ffmpeg, 0) != 0 && errno == ESRCH; }, 2));
    EXPECT_TRUE(eventually([&] { return transcodeList(server)[0]["state"] == "failed"; }));
}

TEST_F(transcodeTest, refusalsMissingFFmpegAndHead) {
    toolFolder probeOnly{"ffprobe"};
    // The PATH holds ffprobe but not ffmpeg, so every transcode attempt fails to start the
    // encoder.
    serverProcess server(testing_support::serverOptions{.env = {{"PATH", probeOnly.path(false)}}});
    auto file = testing_support::makeMediaFile(server.library() / "Clip.mkv");
    scanLibrary(server);
    const std::string id = mediaID(server, file);

    // An unknown id is refused with a plain 404 before any session is created, so the session list
    // stays empty.
    auto unknown = server.get("/api/v1/transcode/999");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "404 page not found\n");
    EXPECT_EQ(server.get("/api/v1/activity/transcodes").body, "[]\n");

    // HEAD answers with the stream's headers without starting ffmpeg or recording a session.
    auto head = server.request("HEAD", "/api/v1/transcode/" + id);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "video/mp2t");
    EXPECT_EQ(server.get("/api/v1/activity/transcodes").body, "[]\n");  // no ffmpeg for a HEAD
    EXPECT_EQ(entryFor(playbackList(server), id)["state"], "stopped");

    // The 200 status and content type are sent before ffmpeg is looked up. The missing binary
    // therefore shows only as an empty body, a failed session and a log line.
    auto missing = server.get("/api/v1/transcode/" + id);
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.header("content-type"), "video/mp2t");
    EXPECT_EQ(missing.body, "");
    auto session = transcodeList(server)[0];
    EXPECT_EQ(session["state"], "failed");
    EXPECT_EQ(session["error"], "exec: \"ffmpeg\": executable file not found in $PATH");
    EXPECT_NE(server.log().find("transcode: exec: \"ffmpeg\": executable file not found in $PATH"),
              std::string::npos);
}

TEST_F(transcodeTest, thirtyRunsLeaveTwentyFiveSessions) {
    // This ffmpeg exits at once with status 0, so each request finishes immediately as
    // "completed".
    tools_.script("ffmpeg", "exit 0\n");
    serverProcess server = start();
    std::ofstream(server.library() / "Film.mkv") << "x";
    const std::string id = insertMedia(server, server.library() / "Film.mkv", "Film");
    for (int run = 0; run < 30; ++run) server.get("/api/v1/transcode/" + id);
    auto sessions = transcodeList(server);
    // Thirty runs leave exactly twenty-five sessions, so the list is capped. Which twenty-five are
    // kept is not checked here.
    EXPECT_EQ(sessions.size(), 25u);
    for (const auto& session : sessions) EXPECT_EQ(session["state"], "completed");
}

}  // namespace
