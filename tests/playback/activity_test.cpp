// Playback activity: client naming, touches and ends, the listing's time-outs and the JSON records.
#include <gtest/gtest.h>

#include <chrono>

#include "playback/activity.h"
#include "playback_fixture.h"
#include "text/time_format.h"

namespace {

using namespace std::chrono_literals;
using playback_testing::serverFixture;
using sysClock = std::chrono::system_clock;

// A bare request carrying only a "host:port" remote address and the given headers.
http::request requestFrom(const std::string& remote, std::initializer_list<std::pair<const char*, const char*>> headers) {
    http::request r;
    r.remoteAddr = remote;
    for (const auto& [name, value] : headers) r.headers.insert(name, value);
    return r;
}

// The first comma piece of X-Forwarded-For, trimmed, wins when it is non-blank. Otherwise the
// connection address is used without its port, with the brackets of an IPv6 address removed, and a
// remote with no port ("pipe") is kept unchanged.
TEST(playbackNaming, address) {
    struct {
        std::string remote, forwarded, want;
    } cases[] = {
        {"127.0.0.1:5000", "10.0.0.5, 172.16.0.1", "10.0.0.5"},
        {"127.0.0.1:5000", " 10.0.0.7 ", "10.0.0.7"},
        {"[::1]:555", "  ", "::1"},
        {"[::1]:555", ", 10.0.0.5", "::1"},  // an empty first piece falls back to the connection
        {"192.168.1.20:61000", "", "192.168.1.20"},
        {"pipe", "", "pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote + " / " + c.forwarded);
        http::request r = requestFrom(c.remote, {});
        if (!c.forwarded.empty()) r.headers.insert("X-Forwarded-For", c.forwarded);
        EXPECT_EQ(playback::playbackAddress(r), c.want);
    }
}

// X-Sorvane-Client wins, trimmed but not shortened. Otherwise the trimmed User-Agent is used, cut
// to 80 characters. With neither, or only blanks, the result is "Unknown client".
TEST(playbackNaming, client) {
    const std::string longAgent(100, 'a');
    struct {
        std::string client, agent, want;
    } cases[] = {
        {" Living Room TV ", "Mozilla/5.0", "Living Room TV"},
        {std::string(120, 'c'), "", std::string(120, 'c')},  // the app's own name is never cut
        {"", "  VLC/3.0  ", "VLC/3.0"},
        {"", longAgent, std::string(80, 'a')},
        {"   ", "", "Unknown client"},
        {"", "", "Unknown client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client + " / " + c.agent);
        http::request r = requestFrom("127.0.0.1:1", {});
        if (!c.client.empty()) r.headers.insert("X-Sorvane-Client", c.client);
        if (!c.agent.empty()) r.headers.insert("User-Agent", c.agent);
        EXPECT_EQ(playback::playbackClient(r), c.want);
    }
}

// The helpers lock playbackMu because the table is shared with the code under test; entry returns
// a copy, so assertions run without holding the lock.
class playbackTable : public serverFixture {
protected:
    playback::playbackSession entry(const std::string& id) {
        std::lock_guard lock(s_.playbackMu);
        return s_.playbacks.at(id);
    }
    // Writes last_seen_at as an RFC 3339 UTC time lying age before now, so idle time is simulated
    // without waiting.
    void backdate(const std::string& id, std::chrono::seconds age, sysClock::time_point now) {
        std::lock_guard lock(s_.playbackMu);
        s_.playbacks.at(id).last_seen_at = text::rfc3339UTC(now - age);
    }
};

TEST_F(playbackTable, newEntryCopiesTheCatalogueRow) {
    int64_t id = addMedia("/lib/a.mkv", "Alien", 1'000'000, 8000);
    auto r = requestFrom("10.1.1.1:4000", {{"User-Agent", "player"}});
    std::string entryID = playback::touchPlayback(s_, r, id, "Transcode", 1200);
    // Entry ids are the media id, '@', then the client address without its port, so each pair of
    // item and address owns one entry.
    EXPECT_EQ(entryID, std::to_string(id) + "@10.1.1.1");

    auto e = entry(entryID);
    EXPECT_EQ(e.name, "Alien");
    EXPECT_EQ(e.kind, "movie");
    EXPECT_EQ(e.container, "matroska");
    EXPECT_EQ(e.video_codec, "h264");
    EXPECT_EQ(e.audio_codec, "aac");
    EXPECT_EQ(e.duration_ms, 8000);
    EXPECT_EQ(e.bitrate_kbps, 1000);  // 1,000,000 bytes × 8 ÷ 8000 ms
    EXPECT_EQ(e.mode, "Transcode");
    EXPECT_EQ(e.state, "playing");
    EXPECT_EQ(e.client, "player");
    EXPECT_EQ(e.position_ms, 1200);
    EXPECT_FALSE(e.started_at.empty());
    // On a new entry, both times are set to the same value.
    EXPECT_EQ(e.started_at, e.last_seen_at);
}

// An empty mode keeps the current one and -1 keeps the position, while 0 is a real position and
// replaces the stored one.
TEST_F(playbackTable, modeAndPositionFollowTheLatestTouchThatGivesThem) {
    int64_t id = addMedia("/lib/a.mkv");
    auto r = requestFrom("10.1.1.1:4000", {});
    // A progress save for an item never streamed makes a "Direct Play" entry.
    std::string entryID = playback::touchPlayback(s_, r, id, "", 500);
    EXPECT_EQ(entry(entryID).mode, "Direct Play");
    playback::touchPlayback(s_, r, id, "Transcode", -1);
    EXPECT_EQ(entry(entryID).mode, "Transcode");
    EXPECT_EQ(entry(entryID).position_ms, 500);  // no position given: the last one stays
    playback::touchPlayback(s_, r, id, "", 0);
    EXPECT_EQ(entry(entryID).mode, "Transcode");
    EXPECT_EQ(entry(entryID).position_ms, 0);

    // The same item from another address is another entry.
    playback::touchPlayback(s_, requestFrom("10.1.1.2:4000", {}), id, "Direct Play", -1);
    std::lock_guard lock(s_.playbackMu);
    EXPECT_EQ(s_.playbacks.size(), 2u);
}

TEST_F(playbackTable, endStopsAndALaterTouchResumesTheSameEntry) {
    int64_t id = addMedia("/lib/a.mkv");
    auto r = requestFrom("10.1.1.1:4000", {});
    std::string entryID;
    {
        // The scope marks the entry playing while it lives and ends it on leaving. Afterwards the
        // state is "stopped" and ended_at equals last_seen_at.
        playback::playbackScope scope(s_, r, id, "Direct Play");
        entryID = scope.id();
        EXPECT_EQ(entry(entryID).state, "playing");
    }
    auto stopped = entry(entryID);
    EXPECT_EQ(stopped.state, "stopped");
    EXPECT_FALSE(stopped.ended_at.empty());
    EXPECT_EQ(stopped.ended_at, stopped.last_seen_at);

    {
        std::lock_guard lock(s_.playbackMu);
        // started_at is forced to a known value to prove resuming keeps the original start instead
        // of restamping it; resuming also clears ended_at and keeps the earlier mode when the
        // touch gives none.
        s_.playbacks.at(entryID).started_at = "2020-01-01T00:00:00Z";
    }
    playback::touchPlayback(s_, r, id, "", -1);
    auto resumed = entry(entryID);
    EXPECT_EQ(resumed.state, "playing");
    EXPECT_EQ(resumed.ended_at, "");
    EXPECT_EQ(resumed.started_at, "2020-01-01T00:00:00Z");
    EXPECT_EQ(resumed.mode, "Direct Play");

    playback::endPlayback(s_, "404@nowhere");  // an unknown id changes nothing
    std::lock_guard lock(s_.playbackMu);
    EXPECT_EQ(s_.playbacks.size(), 1u);
}

TEST_F(playbackTable, entryWithoutACatalogueRowHasOnlyItsOwnFields) {
    // Media id 77 was never added, so no catalogue fields appear. ended_at is absent on an open
    // entry, and name is present but empty.
    std::string entryID = playback::touchPlayback(s_, requestFrom("10.0.0.1:1", {}), 77, "", -1);
    text::json json = playback::toJSON(entry(entryID));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "media_id", "name", "mode", "state", "client", "address",
                                              "started_at", "last_seen_at"}));
    EXPECT_EQ(json["name"], "");
}

// The cases straddle both limits. 29 s of silence stays playing while 31 s becomes stopped.
// Entries 24 h old or more are deleted from the table whether or not they had ended, while 24 h
// minus 1 s is kept.
TEST_F(playbackTable, listingStopsSilentEntriesAndDropsDayOldOnes) {
    auto now = sysClock::now();
    struct {
        std::string address;
        std::chrono::seconds age;
        bool ended;  // endPlayback ran before the listing
        const char* wantState;  // nullptr: dropped
    } cases[] = {
        {"10.0.0.1", 29s, false, "playing"},
        {"10.0.0.2", 31s, false, "stopped"},
        {"10.0.0.3", 24h - 1s, true, "stopped"},
        {"10.0.0.4", 24h, false, nullptr},
        {"10.0.0.5", 48h, true, nullptr},
    };
    int64_t id = addMedia("/lib/a.mkv");
    for (const auto& c : cases) {
        std::string entryID = playback::touchPlayback(s_, requestFrom(c.address + ":1", {}), id, "", -1);
        if (c.ended) playback::endPlayback(s_, entryID);
        backdate(entryID, c.age, now);
    }
    std::string garbled = playback::touchPlayback(s_, requestFrom("10.0.0.6:1", {}), id, "", -1);
    {
        std::lock_guard lock(s_.playbackMu);
        s_.playbacks.at(garbled).last_seen_at = "yesterday";  // unreadable: infinitely old
    }

    // now is passed in, so ages are measured from the same instant used for backdating and the 29
    // s and 31 s cases cannot drift across the limit.
    auto listed = playback::listPlaybacks(s_, now);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::string entryID = playback::playbackID(id, c.address);
        auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.id == entryID; });
        std::lock_guard lock(s_.playbackMu);
        if (!c.wantState) {
            EXPECT_EQ(found, listed.end());
            EXPECT_FALSE(s_.playbacks.contains(entryID));
            continue;
        }
        ASSERT_NE(found, listed.end());
        EXPECT_EQ(found->state, c.wantState);
        EXPECT_EQ(s_.playbacks.at(entryID).state, c.wantState);  // the table itself was rewritten
        // This entry was stopped by the listing itself, not by endPlayback, and still receives
        // ended_at equal to its last_seen_at.
        if (c.age == 31s) {
            EXPECT_EQ(found->ended_at, found->last_seen_at);
        }
    }
    std::lock_guard lock(s_.playbackMu);
    EXPECT_FALSE(s_.playbacks.contains(garbled));
    // Three survive: 29 s, 31 s and 24 h minus 1 s; the 24 h, 48 h and unreadable entries are
    // gone.
    EXPECT_EQ(listed.size(), 3u);
}

// An open session has nine keys. Setting ended_at and error adds exactly those two, for 11.
TEST(transcodeRecord, leavesOutEmptyEndAndError) {
    playback::transcodeSession running{.id = "1-5", .media_id = 1, .state = "running"};
    text::json json = playback::toJSON(running);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "media_id", "name", "state", "video", "audio", "started_at",
                                              "decode", "encode"}));
    running.ended_at = "2026-01-01T00:00:00Z";
    running.error = "exit status 1";
    EXPECT_EQ(playback::toJSON(running)["error"], "exit status 1");
    EXPECT_EQ(playback::toJSON(running).size(), 11u);
}

}  // namespace
