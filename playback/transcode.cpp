// The transcode handler: the session record's three writes around one ffmpeg run whose standard
// output is the response body. The transcode lock is never held while ffmpeg runs.
#include "playback/transcode.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "catalog/file_access.h"
#include "http/reply.h"
#include "platform/process.h"
#include "playback/activity.h"
#include "playback/gpu.h"
#include "playback/media_path.h"
#include "playback/transcode_plan.h"
#include "text/log.h"
#include "text/time_format.h"

namespace playback {
namespace {

/// One read from ffmpeg's pipe; each is sent to the client at once.
constexpr std::size_t kChunkBytes = 64 << 10;

std::string itemName(server::server& s, int64_t mediaID) {
    std::string name;
    (void)s.db->forEach("SELECT name FROM media WHERE id=?",
                        [&](const db::statement& row) {
                            name = row.columnText(0);
                            return false;
                        },
                        mediaID);
    return name;
}

void storeSession(server::server& s, const transcodeSession& session) {
    std::lock_guard lock(s.transcodeMu);
    s.transcodes[session.id] = session;
}

/// Copies ffmpeg's output to the client until either side ends. A client that stops reading ends
/// the child here; one that hangs up while ffmpeg is silent ends it through the cancel token.
void pipeOutput(platform::childProcess& child, http::response& w) {
    std::vector<char> chunk(kChunkBytes);
    while (std::size_t got = child.read(chunk)) {
        if (!w.write(std::string_view(chunk.data(), got)) || !w.flush()) {
            child.kill();
            return;
        }
    }
}

/// Starts ffmpeg bound to the request's cancel token, streams it and waits for it.
std::expected<void, std::string> runFFmpeg(const std::vector<std::string>& args, http::response& w,
                                           http::request& r) {
    auto child = platform::childProcess::start("ffmpeg", args, r.cancel);
    if (!child) return std::unexpected(child.error());
    pipeOutput(*child, w);
    return child->wait();
}

}  // namespace

void pruneTranscodes(std::map<std::string, transcodeSession>& table) {
    if (table.size() <= kTranscodeRetention) return;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second.state != "running") {
            table.erase(it);
            return;
        }
    }
}

void transcode(server::server& s, http::response& w, http::request& r) {
    const std::string id = r.pathValue("id");
    auto path = pathFor(s, id);
    if (!path) return http::writeNotFound(w);
    // A share file reaches ffmpeg through a loopback address that lives as long as this request.
    auto input = catalog::toolInputFor(*path);
    if (!input) return http::writeNotFound(w);

    w.header().set(http::bhttp::field::content_type, "video/mp2t");
    w.header().set("X-Sorvane-Transcode", "h264_nvenc/aac");
    const int64_t mediaID = *parseMediaID(id);
    playbackScope entry(s, r, mediaID, kTranscodeMode);
    // Nobody reads a HEAD reply's body: running a whole transcode for it would only burn the CPU.
    if (r.method == "HEAD") return;

    const auto started = std::chrono::system_clock::now();
    transcodeSession session{
        .id = std::to_string(mediaID) + "-" +
              std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count()),
        .media_id = mediaID,
        .name = itemName(s, mediaID),
        .state = "running",
        .video = "h264_nvenc",
        .audio = "aac",
        .started_at = text::rfc3339UTC(started),
        .decode = "CPU / software",
        .encode = "NVIDIA GPU / NVENC",
    };
    storeSession(s, session);

    const transcodeChoices choice = transcodeChoice(s);
    const bool nvenc = usesNVENC(choice.mode, [&] { return !detectedGPUs(r.cancel).empty(); });
    const transcodePlan plan =
        planTranscode(input->address, r.queryValue("start_ms"), r.queryValue("max_bitrate_mbps"), choice, nvenc);
    session.video = plan.video;
    session.audio = plan.audio;
    session.encode = plan.encode;
    storeSession(s, session);

    auto ran = runFFmpeg(plan.args, w, r);

    {
        std::lock_guard lock(s.transcodeMu);
        transcodeSession& stored = s.transcodes[session.id];
        stored = session;  // the record as this request last wrote it
        stored.ended_at = text::rfc3339UTC(std::chrono::system_clock::now());
        stored.state = ran ? "completed" : "failed";
        if (!ran) stored.error = ran.error();
        pruneTranscodes(s.transcodes);
    }
    if (!ran) text::logf("transcode: %s", ran.error().c_str());
}

}  // namespace playback
