// The incremental source scan over a real database, with a local folder as the source's root:
// skip rules, rows from before file_modified_at, follow-ups, one scan per source, stops and
// missing roots.
#include "catalog/incremental_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "catalog/scan.h"
#include "server/schema.h"
#include "server/server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Widens seconds to int64_t before multiplying, then adds nanoseconds truncated to milliseconds,
// matching what the catalog is expected to store.
int64_t mtimeMillis(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Each test gets a fresh database with the schema applied and an empty "share" folder as the root.
// TearDown clears the follow-ups because setSourceScanFollowUps keeps them beyond a single test.
class incrementalScan : public ::testing::Test {
  protected:
    void SetUp() override {
        s_.db = db::database::open((dir_.path() / "sorvane-network.db").string());
        ASSERT_TRUE(server::applySchema(*s_.db).has_value());
        fs::create_directories(root());
    }
    void TearDown() override { catalog::setSourceScanFollowUps({}); }

    fs::path root() const { return dir_.path() / "share"; }

    // mount_path is the local folder that gets walked. folder drives the label and the follow-up
    // choice. Returns the new source id.
    int64_t addSource(const std::string& folder, const fs::path& mount, int enabled = 1) {
        return *s_.db->insert(
            "INSERT INTO media_sources(name,source_type,host,share_name,folder,username,password_encrypted,"
            "mount_path,enabled,created_at) VALUES('n','smb3','h','s',?,'u','p',?,?,'t')",
            folder, mount.string(), enabled);
    }

    // A media file with a catalogue row that already matches it (size and time): nothing to probe.
    fs::path catalogued(const std::string& name, int64_t storedMtime = -1) {
        fs::path file = root() / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "media bytes";
        // A negative value stores the file's real time, so the row matches the file. 0 marks a row
        // from before file_modified_at, and any other value is a stale time.
        int64_t mtime = storedMtime < 0 ? mtimeMillis(file) : storedMtime;
        (void)s_.db->execute(
            "INSERT INTO media(path,name,kind,size,updated_at,file_modified_at,discovered_at,video_codec) "
            "VALUES(?,?,'video',?,'old',?,?,'kept')",
            file.string(), name, static_cast<int64_t>(fs::file_size(file)), mtime, mtime);
        return file;
    }

    // Returns the first column of the last row found, or "" if there is none.
    std::string column(const std::string& sql, const fs::path& file) {
        std::string out;
        (void)s_.db->forEach(
            sql, [&](const db::statement& row) { out = row.columnText(0); }, file.string());
        return out;
    }

    // lastScan is read under a shared lock on statusMu, since the scan publishes into it.
    catalog::scanResult published() {
        std::shared_lock lock(s_.statusMu);
        return s_.lastScan;
    }

    testing_support::tempDir dir_{"sorvane-incremental"};
    server::server s_;
};

TEST(SourceLabel, TakesTheLastFolderElement) {
    struct {
        std::string folder;
        std::string want;
    } cases[] = {{"TV/Kids/", "Kids"}, {"\\Movies\\HD\\", "HD"}, {"Music", "Music"}, {"", "."}, {"//", "."}};
    for (const auto& c : cases) EXPECT_EQ(catalog::sourceLabel(c.folder), c.want) << c.folder;
}

TEST_F(incrementalScan, SkipsUnchangedFilesAndFillsTimesOfOldRows) {
    catalogued("a.mkv");
    catalogued("Sub/b.mp3");
    fs::path old = catalogued("c.mkv", 0);
    // Not a media file, so it is not counted: Checked stays at the three media files.
    std::ofstream(root() / "notes.txt") << "not media";
    int64_t id = addSource("Movies/HD", root());

    catalog::scanSourceIncremental(s_, {}, id);

    auto state = published();
    EXPECT_EQ(state.Source, "HD");
    EXPECT_EQ(state.Checked, 3);
    // Only c.mkv, whose stored time was 0, is written, and only its time is filled in.
    EXPECT_EQ(state.Scanned, 1);  // only the time of the old row
    EXPECT_EQ(state.Removed, 0);
    EXPECT_FALSE(state.Running);
    EXPECT_TRUE(state.Error.empty()) << state.Error;
    EXPECT_TRUE(state.Current.empty());
    EXPECT_FALSE(state.EndedAt.empty());
    // Set without probing: the old probe fields stay.
    EXPECT_EQ(column("SELECT file_modified_at FROM media WHERE path=?", old),
              std::to_string(mtimeMillis(old)));
    // discovered_at is set from the file time as well.
    EXPECT_EQ(column("SELECT discovered_at FROM media WHERE path=?", old), std::to_string(mtimeMillis(old)));
    EXPECT_EQ(column("SELECT video_codec FROM media WHERE path=?", old), "kept");
    EXPECT_EQ(column("SELECT updated_at FROM media WHERE path=?", old), "old");
    // The running-scan and cancel maps are emptied once the scan ends.
    EXPECT_TRUE(s_.sourceScans.empty());
    EXPECT_TRUE(s_.scanCancels.empty());
}

TEST_F(incrementalScan, RewritesChangedFilesAndKeepsVanishedRows) {
    // The size still matches but the stored time is 12345, so the file counts as changed.
    fs::path changed = catalogued("a.mkv", 12345);  // same size, another time
    (void)s_.db->execute("INSERT INTO media(path,name,kind,size,updated_at) VALUES(?,'gone','video',1,'old')",
                         (root() / "gone.mkv").string());
    // An empty folder gives the label ".".
    int64_t id = addSource("", root());

    catalog::scanSourceIncremental(s_, {}, id);

    EXPECT_EQ(published().Scanned, 1);
    EXPECT_EQ(published().Source, ".");
    // Written again with a per-file mark (the probe of this non-media content fails silently).
    EXPECT_NE(column("SELECT updated_at FROM media WHERE path=?", changed), "old");
    EXPECT_EQ(column("SELECT file_modified_at FROM media WHERE path=?", changed),
              std::to_string(mtimeMillis(changed)));
    // A row whose file no longer exists is kept: this scan adds and updates but does not remove.
    EXPECT_EQ(column("SELECT count(*) FROM media WHERE path=?", root() / "gone.mkv"), "1");
}

TEST_F(incrementalScan, RunsFollowUpsAfterACleanWalkByFolderName) {
    std::vector<std::string> calls;
    // The first follow-up gets the cancel token and runs when the folder names music. The second
    // runs for movies. The match ignores case, and when both match, music runs first.
    catalog::setSourceScanFollowUps(
        {[&](server::server&, platform::cancelToken) { calls.push_back("music"); },
         [&](server::server&) { calls.push_back("movies"); }});
    struct {
        std::string folder;
        std::vector<std::string> want;
    } cases[] = {
        {"Movies", {"movies"}},
        {"media/MUSIC", {"music"}},
        {"Movies and Music", {"music", "movies"}},
        {"TV", {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        // Each case adds a new source on the same root.
        catalog::scanSourceIncremental(s_, {}, addSource(c.folder, root()));
        EXPECT_EQ(calls, c.want) << c.folder;
    }
    // A root that cannot be reached ends with its error and no follow-up.
    calls.clear();
    // The mount path does not exist, so the walk fails at the root.
    catalog::scanSourceIncremental(s_, {}, addSource("Movies", root() / "missing"));
    EXPECT_FALSE(published().Error.empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(incrementalScan, MissingOrDisabledSourcesAndRunningScansChangeNothing) {
    catalogued("a.mkv", 1);
    int64_t disabled = addSource("Movies", root(), 0);
    catalog::scanSourceIncremental(s_, {}, disabled);
    // No source has id 999.
    catalog::scanSourceIncremental(s_, {}, 999);
    // StartedAt stays empty: neither call published any scan.
    EXPECT_TRUE(published().StartedAt.empty());

    int64_t id = addSource("Movies", root());
    // Marks this source as already scanning, so the call below is refused.
    s_.sourceScans[id] = true;  // a scan of this source is running
    catalog::scanSourceIncremental(s_, {}, id);
    EXPECT_TRUE(published().StartedAt.empty());
    // The refused call leaves the running flag as it found it.
    EXPECT_TRUE(s_.sourceScans[id]);
}

TEST_F(incrementalScan, StopEndsTheWalkWithoutErrorOrFollowUps) {
    for (int i = 0; i < 5; ++i) catalogued("f" + std::to_string(i) + ".mkv");
    bool followed = false;
    // A null music follow-up is allowed. "Movies" would select the second follow-up if the walk
    // ended cleanly.
    catalog::setSourceScanFollowUps({nullptr, [&](server::server&) { followed = true; }});
    int64_t id = addSource("Movies", root());
    platform::cancelSource parent;
    // The stop is requested before the scan starts, so the walk ends before it checks any file,
    // and no error is reported.
    parent.request_stop();

    catalog::scanSourceIncremental(s_, parent.get_token(), id);

    EXPECT_TRUE(published().Error.empty());
    EXPECT_EQ(published().Checked, 0);
    EXPECT_FALSE(followed);
}

}  // namespace
