// The playback table's operations: naming the client, touching and ending entries, and the listing
// that times entries out.
#include "playback/activity.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "text/time_format.h"
#include "text/unicode.h"

namespace playback {
namespace {

using sysClock = std::chrono::system_clock;

// Longest User-Agent kept as a client name, counted in bytes.
constexpr std::size_t kUserAgentBytes = 80;

/// A new entry for `mediaID`, filled from its catalogue row. A failed read leaves the row's fields
/// empty: the entry is still made.
playbackSession newEntry(server::server& s, const std::string& id, int64_t mediaID, const std::string& now) {
    playbackSession entry;
    entry.id = id;
    entry.media_id = mediaID;
    entry.started_at = now;
    int64_t size = 0;
    (void)s.db->forEach(
        "SELECT name,kind,container,video_codec,audio_codec,duration_ms,size FROM media WHERE id=?",
        [&](const db::statement& row) {
            entry.name = row.columnText(0);
            entry.kind = row.columnText(1);
            entry.container = row.columnText(2);
            entry.video_codec = row.columnText(3);
            entry.audio_codec = row.columnText(4);
            entry.duration_ms = row.columnInt64(5);
            size = row.columnInt64(6);
            // Returning false stops after the first row. The read's result is discarded, so a
            // missing row or a database error leaves these fields at their defaults.
            return false;
        },
        mediaID);
    // size * 8 bits over milliseconds is kilobits per second: 1,000,000,000 bytes lasting
    // 4,000,000 ms give 2000 kbps. With no positive duration the bitrate stays unset.
    if (entry.duration_ms > 0) entry.bitrate_kbps = size * 8 / entry.duration_ms;
    return entry;
}

void refresh(playbackSession& entry, bool created, std::string_view mode, int64_t positionMs,
             const std::string& client, const std::string& address, const std::string& now) {
    if (!mode.empty()) {
        entry.mode = mode;
    } else if (created) {
        entry.mode = kDirectPlayMode;
    }
    entry.state = "playing";
    entry.client = client;
    entry.address = address;
    // A negative position keeps the last one reported.
    if (positionMs >= 0) entry.position_ms = positionMs;
    entry.last_seen_at = now;
    // Clearing ended_at makes an entry that endPlayback or the listing's time-out stopped show as
    // playing again once it is touched.
    entry.ended_at.clear();
}

/// Reads the "2006-01-02T15:04:05Z" form (a fraction of a second allowed) that the table stores.
std::optional<sysClock::time_point> parseStamp(const std::string& stamp) {
    std::tm fields{};
    int consumed = 0;
    // %n records how far the scan got. Requiring 19 characters rejects fields written with fewer
    // digits, so the fixed layout holds before substr(19).
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(stamp).substr(19);
    if (rest.starts_with('.')) {
        std::size_t digits = rest.find_first_not_of("0123456789", 1);
        // A '.' needs at least one digit and must be followed by more text. The digits are
        // skipped, so the time point keeps whole seconds only.
        if (digits == 1 || digits == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(digits);
    }
    if (rest != "Z") return std::nullopt;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // timegm reads the fields as UTC, matching the trailing Z, without the local time zone.
    return sysClock::from_time_t(::timegm(&fields));
}

}  // namespace

std::string playbackAddress(const http::request& r) {
    std::string forwarded = r.header("X-Forwarded-For");
    // Only the first hop of X-Forwarded-For is used. With no comma, find gives npos and substr
    // takes the whole header.
    std::string_view first = text::trimSpace(std::string_view(forwarded).substr(0, forwarded.find(',')));
    if (!first.empty()) return std::string(first);

    std::string_view host = r.remoteAddr;
    // The port follows the last ':', so an IPv6 address keeps its inner colons. An address without
    // any ':' is returned as it is.
    if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        host = text::trimAny(host.substr(0, colon), "[]");
    }
    return std::string(host);
}

std::string playbackClient(const http::request& r) {
    std::string named = r.header("X-Sorvane-Client");
    if (std::string_view client = text::trimSpace(named); !client.empty()) return std::string(client);
    std::string agent = r.header("User-Agent");
    if (std::string_view trimmed = text::trimSpace(agent); !trimmed.empty()) {
        return std::string(trimmed.substr(0, kUserAgentBytes));
    }
    return "Unknown client";
}

std::string playbackID(int64_t mediaID, std::string_view address) {
    // There is one entry per item and address. Two clients behind the same address share an entry,
    // and the last one to touch it sets its client name.
    return std::to_string(mediaID) + "@" + std::string(address);
}

std::string touchPlayback(server::server& s, const http::request& r, int64_t mediaID, std::string_view mode,
                          int64_t positionMs) {
    const std::string address = playbackAddress(r);
    const std::string id = playbackID(mediaID, address);
    const std::string client = playbackClient(r);
    const std::string now = text::rfc3339UTC(sysClock::now());

    // The catalogue read for a new entry runs without the lock, so a slow database never holds up
    // the other streams; a second touch racing this one just makes the same entry twice.
    std::optional<playbackSession> fresh;
    // The loop runs at most twice. The first pass finds or misses the entry, and the second always
    // returns because fresh is then filled.
    for (;;) {
        {
            std::lock_guard lock(s.playbackMu);
            auto found = s.playbacks.find(id);
            bool created = found == s.playbacks.end();
            if (!created || fresh) {
                // If another touch inserted the entry while this one read the catalogue, created
                // is false here. fresh is then dropped and the existing entry is refreshed.
                if (created) found = s.playbacks.emplace(id, std::move(*fresh)).first;
                refresh(found->second, created, mode, positionMs, client, address, now);
                return id;
            }
        }
        fresh = newEntry(s, id, mediaID, now);
    }
}

void endPlayback(server::server& s, const std::string& id) {
    // The stamp is formatted before the lock is taken, keeping the locked part short.
    const std::string now = text::rfc3339UTC(sysClock::now());
    std::lock_guard lock(s.playbackMu);
    auto found = s.playbacks.find(id);
    if (found == s.playbacks.end()) return;
    found->second.state = "stopped";
    found->second.ended_at = now;
    found->second.last_seen_at = now;
}

std::vector<playbackSession> listPlaybacks(server::server& s, sysClock::time_point now) {
    std::vector<playbackSession> kept;
    std::lock_guard lock(s.playbackMu);
    for (auto it = s.playbacks.begin(); it != s.playbacks.end();) {
        playbackSession& entry = it->second;
        // A stamp that does not parse counts as infinitely old.
        auto lastSeen = parseStamp(entry.last_seen_at);
        // A stamp later than now gives a negative duration, so such an entry stays playing and is
        // kept.
        auto silent = lastSeen ? now - *lastSeen : sysClock::duration::max();
        // Example: a playing entry last seen 45 seconds ago becomes stopped. ended_at takes
        // last_seen_at, the last time it was heard from, rather than now.
        if (entry.state == "playing" && silent > kPlaybackIdle) {
            entry.state = "stopped";
            entry.ended_at = entry.last_seen_at;
        }
        // The idle test is strict while the expiry test includes its bound. An entry stopped a
        // moment earlier in this same pass can still be erased here.
        if (silent >= kPlaybackExpiry) {
            it = s.playbacks.erase(it);
            continue;
        }
        // A copy is kept so callers can use the list after the lock is released.
        kept.push_back(entry);
        ++it;
    }
    return kept;
}

std::vector<transcodeSession> listTranscodes(server::server& s) {
    std::vector<transcodeSession> copies;
    // A shared lock lets listings run alongside each other, and the copies let callers work
    // without holding it.
    std::shared_lock lock(s.transcodeMu);
    copies.reserve(s.transcodes.size());
    for (const auto& [id, session] : s.transcodes) copies.push_back(session);
    return copies;
}

playbackScope::playbackScope(server::server& s, const http::request& r, int64_t mediaID, std::string_view mode)
    : server_(s), id_(touchPlayback(s, r, mediaID, mode, -1)) {}

// endPlayback only marks the entry stopped. It stays in the table until a listing finds it
// expired.
playbackScope::~playbackScope() { endPlayback(server_, id_); }

}  // namespace playback
