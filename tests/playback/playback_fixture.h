// A server record on a fresh catalogue database in a temporary folder, for the playback unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/schema.h"
#include "server/server.h"
#include "testing/temp_dir.h"

namespace playback_testing {

class serverFixture : public ::testing::Test {
protected:
    serverFixture() {
        s_.db = db::database::open((dir_.path() / "sorvane-network.db").string());
        s_.library = (dir_.path() / "library").string();
        s_.data = dir_.path().string();
        s_.cache = dir_.path().string();
        auto applied = server::applySchema(*s_.db);
        EXPECT_TRUE(applied.has_value()) << applied.error();
    }

    /// Inserts a catalogue row and gives its id.
    int64_t addMedia(const std::string& path, const std::string& name = "Film", int64_t size = 0,
                     int64_t durationMs = 0) {
        auto id = s_.db->insert(
            "INSERT INTO media(path,name,kind,size,container,video_codec,audio_codec,duration_ms,updated_at) "
            "VALUES(?,?,'movie',?,'matroska','h264','aac',?,'x')",
            path, name, size, durationMs);
        EXPECT_TRUE(id.has_value()) << id.error();
        return id.value_or(0);
    }

    testing_support::tempDir dir_{"sorvane-playback"};
    server::server s_;
};

}  // namespace playback_testing
