// The full library scan, the published scan state, the cancel registry and the scan roots.
#include "catalog/scan.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "catalog/file_access.h"
#include "catalog/media_kind.h"
#include "text/log.h"
#include "text/time_format.h"
#include "text/utf8.h"

namespace catalog {
namespace {

// The same text probe returns when cancelled before it starts, so a stop reads alike wherever it
// is caught.
constexpr std::string_view kCanceled = "context canceled";

// Rows are keyed by path, so a rescanned file updates its row in place; updated_at receives the
// scan's mark, and discovered_at keeps its stored value unless that is 0, in which case it takes
// the file's modification time.
constexpr std::string_view kUpsert =
    "INSERT INTO media(path,name,kind,size,container,video_codec,audio_codec,duration_ms,updated_at,artist,album,"
    "track_title,file_modified_at,discovered_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(path) DO UPDATE SET "
    "name=excluded.name,kind=excluded.kind,size=excluded.size,container=excluded.container,"
    "video_codec=excluded.video_codec,audio_codec=excluded.audio_codec,duration_ms=excluded.duration_ms,"
    "updated_at=excluded.updated_at,artist=excluded.artist,album=excluded.album,track_title=excluded.track_title,"
    "file_modified_at=excluded.file_modified_at,"
    "discovered_at=CASE WHEN media.discovered_at=0 THEN excluded.file_modified_at ELSE media.discovered_at END";

std::string nowText() { return text::rfc3339UTC(std::chrono::system_clock::now()); }

/// Double-quoted with quotes, backslashes, control characters and invalid UTF-8 bytes escaped, so
/// an error text always stays on its log line.
std::string quotedForLog(std::string_view value) {
    std::string out = "\"";
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        // A length of 0 is treated as a byte that begins no valid UTF-8 sequence: it is written as
        // \x.. and the loop moves on one byte, while a valid sequence is copied whole.
        const size_t length = text::utf8SequenceLength(value, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f || length == 0) {
            char escaped[5];
            // Four characters plus the terminator fill the five-byte buffer exactly, e.g. byte
            // 0x01 becomes \x01.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out.append(value.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

/// The walk of one scan: what happens to each entry the walk presents.
class fullScanWalk {
  public:
    // state is held by reference, so each entry updates the scanResult that scanLibrary publishes
    // and returns; mark is the one tag shared by every row this scan writes.
    fullScanWalk(server::server& s, platform::cancelToken cancel, scanResult& state, std::string mark)
        : s_(s), cancel_(std::move(cancel)), state_(state), mark_(std::move(mark)) {}

    std::expected<walkAction, std::string> operator()(const walkEntry& entry, const walkFailure* failure) {
        // A stop is checked before anything else, so a cancelled scan ends at the next entry with
        // "context canceled".
        if (cancel_.stop_requested()) return std::unexpected(std::string(kCanceled));
        if (failure) return std::unexpected(failure->message);
        // Links are not followed, and only regular files are probed: a pipe or device named like
        // a media file would hang the probe.
        if (entry.type != entryType::file) return walkAction::next;
        const std::string kind = mediaKind(entry.path);
        if (kind.empty()) return walkAction::next;

        // Current is published before the slow stat and probe, so a status reader sees the file
        // being worked on.
        state_.Current = entry.name;
        publishScan(s_, state_);
        auto info = statFile(entry.path);
        // A file that cannot be stat'ed fails the whole walk instead of being skipped.
        if (!info) return std::unexpected(info.error());

        auto probed = probe(cancel_, entry.path);
        if (!probed) {
            // A probe cut short by a stop leaves the row as it was rather than emptying it.
            if (cancel_.stop_requested()) return std::unexpected(std::string(kCanceled));
            // Any other probe failure is only logged: the file is still catalogued, with an empty
            // probeResult, so its codecs, tags and duration are cleared.
            text::logf("probe %s: %s", entry.path.c_str(), probed.error().c_str());
        }
        // mark_ fills updated_at, which the stale-row delete compares against; the current time
        // fills discovered_at, which the upsert uses only when the row is new.
        mediaRow row{entry.path,
                     std::string(nameWithoutExtension(entry.name)),
                     kind,
                     info->size,
                     probed.value_or(probeResult{}),
                     mark_,
                     info->modifiedMs,
                     text::unixMillis(std::chrono::system_clock::now())};
        if (auto written = upsertMedia(*s_.db, row); !written) return std::unexpected(written.error());
        // Counts every row written, including files whose probe failed.
        ++state_.Scanned;
        publishScan(s_, state_);
        return walkAction::next;
    }

  private:
    server::server& s_;
    platform::cancelToken cancel_;
    scanResult& state_;
    std::string mark_;
};

}  // namespace

std::expected<void, std::string> upsertMedia(db::database& db, const mediaRow& row) {
    const probeResult& p = row.probe;
    // The number of changed rows is not used; only failure matters here.
    auto changed = db.execute(kUpsert, row.path, row.name, row.kind, row.size, p.Container, p.Video, p.Audio,
                              p.DurationMs, row.updatedAt, p.Artist, p.Album, p.Title, row.fileModifiedAt,
                              row.discoveredAt);
    if (!changed) return std::unexpected(changed.error());
    return {};
}

void publishScan(server::server& s, const scanResult& state) {
    // The whole state is copied under an exclusive lock, so a reader of lastScan never sees a
    // half-updated mix.
    std::unique_lock lock(s.statusMu);
    s.lastScan = state;
}

std::optional<platform::cancelSource> registerScanCancel(server::server& s, const std::string& key,
                                                         platform::cancelSource handle) {
    std::lock_guard lock(s.scanCancelMu);
    // When the key is free, the handle is added and nothing is returned; otherwise the new handle
    // replaces the old one, which is handed back and is no longer registered.
    auto [it, inserted] = s.scanCancels.try_emplace(key, handle);
    if (inserted) return std::nullopt;
    return std::exchange(it->second, std::move(handle));
}

void unregisterScanCancel(server::server& s, const std::string& key) {
    std::lock_guard lock(s.scanCancelMu);
    s.scanCancels.erase(key);
}

void unregisterScanCancel(server::server& s, const std::string& key, const platform::cancelSource& handle) {
    std::lock_guard lock(s.scanCancelMu);
    auto it = s.scanCancels.find(key);
    // Erasing only when the stored handle is the caller's own keeps a newer registration under the
    // same key in place.
    if (it != s.scanCancels.end() && it->second == handle) s.scanCancels.erase(it);
}

std::vector<std::string> scanRoots(server::server& s) {
    std::vector<std::string> roots{s.library};
    std::vector<std::string> mounts;
    // Only enabled sources with no recorded error are walked, and empty mounts are skipped; if the
    // query fails, just the library root is scanned and nothing is reported.
    auto read = s.db->forEach("SELECT mount_path FROM media_sources WHERE enabled=1 AND last_error=''",
                              [&](const db::statement& row) {
                                  std::string mount = row.columnText(0);
                                  if (!mount.empty()) mounts.push_back(std::move(mount));
                              });
    if (read) roots.insert(roots.end(), mounts.begin(), mounts.end());
    return roots;
}

scanResult scanLibrary(server::server& s, platform::cancelToken cancel) {
    // scanMu lets one scan run at a time: a second caller blocks until the first has returned.
    std::lock_guard running(s.scanMu);
    scanResult state;
    state.Running = true;
    state.StartedAt = nowText();
    publishScan(s, state);
    // One mark for the whole scan: every row it writes carries it, and rows without it are the
    // stale ones.
    const std::string mark = text::scanMark(std::chrono::system_clock::now());

    fullScanWalk visit(s, cancel, state, mark);
    std::expected<void, std::string> walked;
    // The first root whose walk fails stops the remaining roots; s.library is always the first
    // root, and walked starts out as success.
    for (const std::string& root : scanRoots(s)) {
        walked = walkFiles(root, std::ref(visit));
        if (!walked) break;
    }

    std::string error = walked ? std::string() : walked.error();
    if (walked) {
        // Only a complete walk may decide what is stale: an unreadable root never empties the catalogue.
        auto removed = s.db->execute("DELETE FROM media WHERE updated_at != ?", mark);
        if (removed) state.Removed = *removed;
        else error = removed.error();
    }
    // The final state is published with Running false and Current cleared; Error may be set even
    // after a complete walk when the delete fails.
    state.Error = error;
    state.EndedAt = nowText();
    state.Running = false;
    state.Current.clear();
    publishScan(s, state);
    // The error is quoted so an empty one shows as "" and any text stays on one log line.
    text::logf("library scan: scanned=%lld removed=%lld error=%s", static_cast<long long>(state.Scanned),
               static_cast<long long>(state.Removed), quotedForLog(state.Error).c_str());
    return state;
}

}  // namespace catalog
