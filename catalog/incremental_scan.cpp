// Unchanged files cost one lookup and no child process; the published state is refreshed every
// 25 media files while files are being skipped, and on every file that is written.
#include "catalog/incremental_scan.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "catalog/file_access.h"
#include "catalog/media_kind.h"
#include "catalog/probe.h"
#include "catalog/scan.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace catalog {
namespace {

// This error text marks a stop. scanSourceIncremental compares the walk's error against it so that
// a stop is never reported as a scan error.
constexpr std::string_view kCanceled = "context canceled";

// A plain global with no lock, which is why the follow-ups must be installed before any scan runs.
sourceScanFollowUps installedFollowUps;

std::string nowText() { return text::rfc3339UTC(std::chrono::system_clock::now()); }

// Byte-wise ASCII lower-casing, used only for the "music" and "movie" tests on the folder.
std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The walk visitor of one source scan. It updates the scan state owned by scanSourceIncremental,
// which publishes that state again once the walk ends.
class sourceScanWalk {
  public:
    sourceScanWalk(server::server& s, platform::cancelToken cancel, scanResult& state)
        : s_(s), cancel_(std::move(cancel)), state_(state) {}

    std::expected<walkAction, std::string> operator()(const walkEntry& entry, const walkFailure* failure) {
        // The stop is checked on every entry, so a stop ends the walk at the next entry presented.
        if (cancel_.stop_requested()) return std::unexpected(std::string(kCanceled));
        if (failure) {
            // Folders that may not be read are passed over, like empty ones.
            if (!failure->permission) return std::unexpected(failure->message);
            return entry.type == entryType::folder ? walkAction::skipFolder : walkAction::next;
        }
        if (entry.type == entryType::folder) return walkAction::next;
        const std::string kind = mediaKind(entry.path);
        // Files that are not media are neither counted nor looked up.
        if (kind.empty()) return walkAction::next;

        ++state_.Checked;
        // Progress is published on every 25th media file (Checked 25, 50, ...) while files are
        // only being checked.
        if (state_.Checked % 25 == 0) {
            state_.Current = "Checking media folders";
            publishScan(s_, state_);
        }
        auto info = statFile(entry.path);
        if (!info) return std::unexpected(info.error());
        // Links are never followed, and only regular files are probed.
        if (info->type != entryType::file) return walkAction::next;

        std::optional<std::pair<int64_t, int64_t>> row;
        // The callback returns false to stop after the first row, so only one row per path is
        // read.
        auto looked = s_.db->forEach(
            "SELECT size,COALESCE(file_modified_at,0) FROM media WHERE path=?",
            [&](const db::statement& r) {
                row.emplace(r.columnInt64(0), r.columnInt64(1));
                return false;
            },
            entry.path);
        if (!looked) return std::unexpected(looked.error());
        // Only a matching size can skip the probe; any size change always re-probes.
        if (row && row->first == info->size) {
            if (row->second == info->modifiedMs) return walkAction::next;
            // Zero is what COALESCE gives for a row with no recorded modification time.
            if (row->second == 0) {
                // A row older than the modification-time column: record the time, no probe needed.
                auto updated = s_.db->execute(
                    "UPDATE media SET file_modified_at=?,discovered_at=CASE WHEN discovered_at=0 THEN ? ELSE "
                    "discovered_at END WHERE path=?",
                    info->modifiedMs, info->modifiedMs, entry.path);
                if (!updated) return std::unexpected(updated.error());
                ++state_.Scanned;
                publishScan(s_, state_);
                return walkAction::next;
            }
        }

        state_.Current = entry.name;
        publishScan(s_, state_);
        // A probe that fails without a stop still writes a row, with an empty probeResult through
        // value_or.
        auto probed = probe(cancel_, entry.path);
        // A probe cut short by a stop leaves the row as it was rather than emptying it.
        if (!probed && cancel_.stop_requested()) return std::unexpected(std::string(kCanceled));
        auto now = std::chrono::system_clock::now();
        mediaRow written{entry.path,
                         std::string(nameWithoutExtension(entry.name)),
                         kind,
                         info->size,
                         probed.value_or(probeResult{}),
                         text::scanMark(now),
                         info->modifiedMs,
                         text::unixMillis(now)};
        // Scanned counts only successful writes. The state is published before a failure returns,
        // so the shown count is current.
        auto upserted = upsertMedia(*s_.db, written);
        if (upserted) ++state_.Scanned;
        publishScan(s_, state_);
        if (!upserted) return std::unexpected(upserted.error());
        return walkAction::next;
    }

  private:
    server::server& s_;
    platform::cancelToken cancel_;
    scanResult& state_;
};

}  // namespace

std::string sourceLabel(std::string_view folder) {
    std::string trimmed(text::trimAny(folder, "/\\"));
    if (trimmed.empty()) return ".";
    // "/" is turned into "\", so both separators split: "TV/Kids" and "TV\Kids" both give "Kids".
    std::replace(trimmed.begin(), trimmed.end(), '/', '\\');
    auto last = trimmed.find_last_of('\\');
    return last == std::string::npos ? trimmed : trimmed.substr(last + 1);
}

void setSourceScanFollowUps(sourceScanFollowUps followUps) { installedFollowUps = std::move(followUps); }

void scanSourceIncremental(server::server& s, platform::cancelToken parent, int64_t id) {
    {
        std::lock_guard lock(s.sourceScanMu);
        // operator[] inserts false for an unknown id. The test and the set happen under one lock,
        // so two callers cannot both start a scan of the same source. This early return happens
        // before anything is registered, so it needs no clean-up.
        if (s.sourceScans[id]) return;
        s.sourceScans[id] = true;
    }
    platform::cancelSource own;
    // This forwards a stop of `parent` into this scan's own source; the link lasts until the
    // function returns.
    auto forward = [&own] { own.request_stop(); };
    platform::cancelCallback<decltype(forward)> linked(parent, forward);
    const std::string key = "source:" + std::to_string(id);
    // Registered under "source:<id>" so that key can stop this scan through `own`.
    registerScanCancel(s, key, own);

    std::optional<std::pair<std::string, std::string>> source;
    auto read = s.db->forEach(
        "SELECT mount_path,folder FROM media_sources WHERE id=? AND enabled=1",
        [&](const db::statement& row) {
            source.emplace(row.columnText(0), row.columnText(1));
            return false;
        },
        id);
    // A failed read or a missing or disabled source goes straight to clean-up, and no scan state
    // is published.
    if (read && source) {
        const auto& [root, folder] = *source;
        scanResult state;
        state.Running = true;
        state.Source = sourceLabel(folder);
        state.StartedAt = nowText();
        state.Current = "Starting scan";
        publishScan(s, state);

        sourceScanWalk visit(s, own.get_token(), state);
        // The visitor is passed by reference rather than copied into the std::function.
        auto walked = walkFiles(root, std::ref(visit));

        state.Running = false;
        state.Current.clear();
        state.EndedAt = nowText();
        // A stop ends the walk with kCanceled, which is not recorded as an error.
        if (!walked && walked.error() != kCanceled) state.Error = walked.error();
        const std::string lowered = lowerASCII(folder);
        // Follow-ups run only after a walk that ended without error. The test is a substring
        // match, so a folder such as "Music Videos" also triggers the music repair.
        if (walked && lowered.find("music") != std::string::npos && installedFollowUps.repairMusic) {
            installedFollowUps.repairMusic(s, own.get_token());
        }
        if (walked && lowered.find("movie") != std::string::npos && installedFollowUps.startMovieMetadata) {
            installedFollowUps.startMovieMetadata(s);
        }
        publishScan(s, state);
    }

    // The own source is stopped before unregistering, so any work still holding its token sees a
    // stop. Erasing the id under the lock lets a later call scan this source again.
    own.request_stop();
    unregisterScanCancel(s, key, own);
    std::lock_guard lock(s.sourceScanMu);
    s.sourceScans.erase(id);
}

}  // namespace catalog
