// Metadata overrides and playback progress through the running server.
#include <gtest/gtest.h>

#include <fstream>

#include "playback_support.h"

namespace {

using namespace playback_blackbox;

// Reads one override column for a media id. The column name is spliced into the SQL while the id
// is bound, and a NULL column reads as an empty string, which is how cleared overrides show below.
std::string overrideColumn(const serverProcess& server, const std::string& id, const std::string& column) {
    return sqlOne(server, "SELECT " + column + " FROM metadata_overrides WHERE media_id=?", {id});
}

TEST(progress, savesPerProfileUnderThePathsIdAndProfile) {
    serverProcess server;
    // Progress that was never saved reads as 200 with position 0, echoing the id and profile taken
    // from the path.
    auto before = server.get("/api/v1/progress/Alice/5");
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.body, "{\"media_id\":5,\"profile\":\"Alice\",\"position_ms\":0}\n");

    // The body's media_id and profile are ignored in favour of the path, and updated_at is set by
    // the server rather than taken from the body.
    auto saved = server.request("PUT", "/api/v1/progress/Alice/5", "",
                                R"({"media_id":99,"profile":"bob","position_ms":61000,"updated_at":"old"})");
    EXPECT_EQ(saved.status, 200);
    auto record = parseJSON(saved.body);
    EXPECT_EQ(record["media_id"], 5);
    EXPECT_EQ(record["profile"], "Alice");
    EXPECT_EQ(record["position_ms"], 61000);
    EXPECT_NE(record["updated_at"], "old");
    // The stored record reads back exactly as the PUT returned it.
    EXPECT_EQ(server.get("/api/v1/progress/Alice/5").body, saved.body);

    // Profiles are case-sensitive; other ids and profiles are untouched.
    EXPECT_EQ(parseJSON(server.get("/api/v1/progress/alice/5").body)["position_ms"], 0);
    EXPECT_EQ(parseJSON(server.get("/api/v1/progress/bob/99").body)["position_ms"], 0);

    // An empty object saves position 0, resetting the progress instead of leaving the earlier
    // 61000.
    EXPECT_EQ(server.request("PUT", "/api/v1/progress/Alice/5", "", "{}").status, 200);
    EXPECT_EQ(parseJSON(server.get("/api/v1/progress/Alice/5").body)["position_ms"], 0);
}

TEST(progress, rejectedSaves) {
    serverProcess server;
    struct {
        std::string name, target, body, message;
    } cases[] = {
        {"negative", "/api/v1/progress/p/1", R"({"position_ms":-1})", "invalid progress"},
        {"fraction", "/api/v1/progress/p/1", R"({"position_ms":1.5})", "invalid progress"},
        {"text position", "/api/v1/progress/p/1", R"({"position_ms":"10"})", "invalid progress"},
        {"text media id", "/api/v1/progress/p/1", R"({"media_id":"1","position_ms":10})", "invalid progress"},
        {"malformed", "/api/v1/progress/p/1", R"({"position_ms":)", "invalid progress"},
        {"over the limit", "/api/v1/progress/p/1", "{\"profile\":\"" + std::string(5000, 'x') + "\"}",
         "invalid progress"},
        {"bad id", "/api/v1/progress/p/abc", R"({"position_ms":1})", "invalid media id"},
    };
    // Every case must fail with 400 and its plain-text message. An oversized body (a
    // 5000-character profile) fails with the same message as malformed JSON.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = server.request("PUT", c.target, "", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.message + "\n");
    }
    // A non-numeric id is rejected on reads as well as saves.
    EXPECT_EQ(server.get("/api/v1/progress/p/abc").body, "invalid media id\n");
    EXPECT_EQ(server.get("/api/v1/activity/playback").body, "[]\n");  // no save, no entry
}

TEST(progress, saveRefreshesThePlaybackEntry) {
    serverProcess server;
    std::ofstream(server.library() / "Film.mkv") << "x";
    const std::string id = insertMedia(server, server.library() / "Film.mkv", "Film");
    // The client header sent with the save becomes the playback entry's client field.
    server.request("PUT", "/api/v1/progress/Alice/" + id, "X-Sorvane-Client: Phone\r\n", R"({"position_ms":4500})");

    // entryFor matches each entry's numeric media_id against the id returned by insertMedia as
    // text.
    auto entry = entryFor(playbackList(server), id);
    EXPECT_EQ(entry["mode"], "Direct Play");  // never streamed: a progress report makes a direct-play entry
    EXPECT_EQ(entry["state"], "playing");
    EXPECT_EQ(entry["position_ms"], 4500);
    EXPECT_EQ(entry["client"], "Phone");
    EXPECT_EQ(entry["name"], "Film");
    EXPECT_EQ(entry["kind"], "movie");
}

TEST(metadataOverrides, storesTrimmedValuesAndRewritesAllThree) {
    serverProcess server;
    std::ofstream(server.library() / "Film.mkv") << "x";
    const std::string id = insertMedia(server, server.library() / "Film.mkv");
    const std::string target = "/api/v1/library/" + id + "/metadata";

    // Values are trimmed, media_type is lower-cased, year keeps its leading "+", and the unknown
    // "other" key is accepted and ignored.
    auto first = server.request("PATCH", target, "",
                                R"({"title":"  The Film ","media_type":"Series ","year":" +1995 ","other":1})");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{\"media_id\":" + id + ",\"updated\":true}\n");
    EXPECT_EQ(overrideColumn(server, id, "title"), "The Film");
    EXPECT_EQ(overrideColumn(server, id, "media_type"), "series");
    EXPECT_EQ(overrideColumn(server, id, "year"), "+1995");

    // A field left out clears its override.
    EXPECT_EQ(server.request("PATCH", target, "", R"({"title":"Renamed"})").status, 200);
    EXPECT_EQ(overrideColumn(server, id, "title"), "Renamed");
    EXPECT_EQ(overrideColumn(server, id, "media_type"), "");
    EXPECT_EQ(overrideColumn(server, id, "year"), "");
}

TEST(metadataOverrides, rejectedUpdates) {
    serverProcess server;
    std::ofstream(server.library() / "Film.mkv") << "x";
    const std::string id = insertMedia(server, server.library() / "Film.mkv");
    struct {
        std::string name, id, body;
        int status;
        std::string message;
    } cases[] = {
        {"year with letters", id, R"({"year":"19x5"})", 400, "invalid year"},
        {"year as a number", id, R"({"year":1995})", 400, "invalid metadata"},
        {"unknown type", id, R"({"media_type":"show"})", 400, "media_type must be movie, series, or music"},
        {"not an object", id, "[]", 400, "invalid metadata"},
        {"over the limit", id, "{\"title\":\"" + std::string(9000, 'x') + "\"}", 400, "invalid metadata"},
        {"bad id", "abc", R"({"title":"x"})", 400, "invalid media id"},
        {"no row, malformed body", "999", "{", 400, "invalid metadata"},
        {"no row", "999", R"({"title":"x"})", 404, "404 page not found"},
    };
    // The body is validated before the row is looked up. For id 999, a malformed body gives 400
    // while a valid one gives 404.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = server.request("PATCH", "/api/v1/library/" + c.id + "/metadata", "", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.message + "\n");
    }
    // No case left an override row behind, so a rejected update writes nothing.
    EXPECT_EQ(sqlOne(server, "SELECT count(*) FROM metadata_overrides"), "0");
}

}  // namespace
