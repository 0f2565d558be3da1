// The file-access layer: walk order, links, failures, reads, and routing share paths to their backend.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/file_access.h"
#include "testing/temp_dir.h"

namespace {

using catalog::entryType;
using catalog::walkAction;
using catalog::walkEntry;
using catalog::walkFailure;

struct visit {
    std::string path;  // relative to the walked root's parent, for short expectations
    entryType type;
    std::string failure;
};

/// Walks `root` and records every call; the visitor answers with `decide`.
std::vector<visit> walkAll(const std::string& root, std::expected<void, std::string>* outcome = nullptr,
                           std::function<std::expected<walkAction, std::string>(const walkEntry&)> decide = {}) {
    // Each entry is kept in walk order, so tests can check both the order and which entry a
    // failure arrived with.
    std::vector<visit> seen;
    // For a local root, its parent plus "/" is cut from every path, so "/tmp/x/lib/a.mp3" is shown
    // as "lib/a.mp3". Share roots keep full paths: with an empty prefix, starts_with is true and
    // substr(0) returns the whole path.
    const std::string prefix =
        catalog::isSharePath(root) ? "" : std::filesystem::path(root).parent_path().string() + "/";
    auto walked = catalog::walkFiles(root, [&](const walkEntry& entry, const walkFailure* failure)
                                               -> std::expected<walkAction, std::string> {
        std::string shown = entry.path.starts_with(prefix) ? entry.path.substr(prefix.size()) : entry.path;
        seen.push_back({shown, entry.type, failure ? failure->message : ""});
        // A failure is passed back as the visitor's error. The tests expect this to end the walk
        // with that message as its outcome.
        if (failure) return std::unexpected(failure->message);
        // For every entry without a failure, the name must equal the last element of its path.
        EXPECT_EQ(entry.name, std::filesystem::path(entry.path).filename().string());
        // With no decide callback, every entry answers next and the whole tree is walked.
        return decide ? decide(entry) : walkAction::next;
    });
    if (outcome) *outcome = walked;
    return seen;
}

class fileAccess : public ::testing::Test {
  protected:
    std::string lib() const { return (dir_.path() / "lib").string(); }
    testing_support::tempDir dir_{"sorvane-files"};
};

TEST_F(fileAccess, walksDepthFirstInByteOrderWithoutFollowingLinks) {
    // Names are picked to show the order: "B" sorts before "a" because uppercase letters come
    // first by byte, "10.mp3" sorts before "2.mp3" because '1' < '2', a folder's entries come
    // before its next sibling "a b", and the multibyte "é" sorts after all ASCII names.
    for (const char* file : {"lib/b.mkv", "lib/B/z.mp3", "lib/a/2.mp3", "lib/a/10.mp3", "lib/a b/x.ogg", "lib/é.flac",
                             "outside/secret.mkv"}) {
        dir_.write(file, "x");
    }
    // The folder link points outside the root, and the expected list has no "secret.mkv", so the
    // walk reports the link without entering it.
    std::filesystem::create_directory_symlink(dir_.path() / "outside", dir_.path() / "lib/linked");
    std::filesystem::create_symlink(dir_.path() / "outside/secret.mkv", dir_.path() / "lib/link.mkv");

    auto seen = walkAll(lib());
    std::vector<std::string> paths;
    for (const auto& v : seen) paths.push_back(v.path);
    // Depth-first: "lib/a" is followed by its own files before "lib/a b" comes up.
    EXPECT_EQ(paths, (std::vector<std::string>{"lib", "lib/B", "lib/B/z.mp3", "lib/a", "lib/a/10.mp3", "lib/a/2.mp3",
                                               "lib/a b", "lib/a b/x.ogg", "lib/b.mkv", "lib/link.mkv", "lib/linked",
                                               "lib/é.flac"}));
    EXPECT_EQ(seen[0].type, entryType::folder);
    EXPECT_EQ(seen[2].type, entryType::file);
    // Links to a file and to a folder are both typed link, not as their targets.
    EXPECT_EQ(seen[9].type, entryType::link);
    EXPECT_EQ(seen[10].type, entryType::link);
}

TEST_F(fileAccess, rootIsPresentedAsGivenAndChildrenFromItsCleanForm) {
    dir_.write("lib/a.mp3", "x");
    std::vector<std::string> paths;
    // The root is given with a "/./" segment and a trailing slash.
    auto walked = catalog::walkFiles(lib() + "/./", [&](const walkEntry& entry, const walkFailure*) {
        paths.push_back(entry.path);
        return std::expected<walkAction, std::string>(walkAction::next);
    });
    ASSERT_TRUE(walked.has_value());
    // The root keeps the spelling it was given. Children are joined to the cleaned root, so no
    // "/./" appears in "a.mp3"'s path.
    EXPECT_EQ(paths, (std::vector<std::string>{lib() + "/./", lib() + "/a.mp3"}));
}

TEST_F(fileAccess, aRootThatIsALinkIsFollowed) {
    dir_.write("real/a.mp3", "x");
    // Here the root itself is a link. Unlike links found inside the tree, it is followed and
    // reported as a folder.
    std::filesystem::create_directory_symlink(dir_.path() / "real", lib());
    auto seen = walkAll(lib());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, entryType::folder);
    EXPECT_EQ(seen[1].path, "lib/a.mp3");
}

TEST_F(fileAccess, failuresReachTheVisitorWhichMayEndTheWalk) {
    std::expected<void, std::string> outcome;
    // "lib" does not exist yet. The only call is the root with its lstat failure, and the walk's
    // outcome is that same message.
    auto seen = walkAll(lib(), &outcome);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].failure, "lstat " + lib() + ": no such file or directory");
    EXPECT_EQ(outcome.error(), seen[0].failure);

    // A visitor error ends the walk at once; skipFolder leaves a folder's entries out.
    dir_.write("lib/a/1.mp3", "x");
    dir_.write("lib/b/2.mp3", "x");
    dir_.write("lib/c/3.mp3", "x");
    seen = walkAll(lib(), &outcome, [](const walkEntry& e) -> std::expected<walkAction, std::string> {
        if (e.name == "a") return walkAction::skipFolder;
        if (e.name == "2.mp3") return std::unexpected("stop here");
        return walkAction::next;
    });
    EXPECT_EQ(outcome.error(), "stop here");
    // "1.mp3" is never visited because "a" was skipped, and "c" is never reached because the error
    // at "2.mp3" ends the walk.
    ASSERT_EQ(seen.size(), 4u);  // lib, a (skipped), b, 2.mp3
    EXPECT_EQ(seen.back().path, "lib/b/2.mp3");
}

TEST_F(fileAccess, anUnlistableFolderIsReportedAfterItWasPresented) {
    // The superuser ignores permission bits, so chmod 0 would not make the folder unlistable.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    dir_.write("lib/locked/a.mp3", "x");
    ::chmod((dir_.path() / "lib/locked").c_str(), 0);
    std::vector<std::pair<std::string, bool>> calls;
    auto walked = catalog::walkFiles(lib(), [&](const walkEntry& entry, const walkFailure* failure) {
        calls.emplace_back(entry.name, failure && failure->permission);
        // Answering skipFolder to the failure lets the walk go on, so walked holds a value rather
        // than an error.
        return std::expected<walkAction, std::string>(failure ? walkAction::skipFolder : walkAction::next);
    });
    ::chmod((dir_.path() / "lib/locked").c_str(), 0755);
    EXPECT_TRUE(walked.has_value());
    // "locked" is presented once as a normal folder. It is presented again with a permission
    // failure when its listing fails.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"lib", false}, {"locked", false}, {"locked", true}}));
}

TEST_F(fileAccess, statOpenAndReadRange) {
    const auto file = dir_.write("lib/data.bin", "0123456789");
    // Setting the time to now gives it a sub-second part, which exercises the
    // nanosecond-to-millisecond conversion.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now());
    auto info = catalog::statFile(file.string());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, entryType::file);
    EXPECT_EQ(info->size, 10);
    struct stat st {};
    ::stat(file.c_str(), &st);
    // Expected value: seconds times 1000 plus nanoseconds truncated to whole milliseconds.
    EXPECT_EQ(info->modifiedMs, st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);

    EXPECT_EQ(catalog::readRange(file.string(), 3, 4).value(), "3456");
    // Reads are clipped at the end of the file: offset 8, length 100 on 10 bytes gives "89". An
    // offset past the end gives an empty string, not an error.
    EXPECT_EQ(catalog::readRange(file.string(), 8, 100).value(), "89");
    EXPECT_EQ(catalog::readRange(file.string(), 20, 5).value(), "");
    auto opened = catalog::openFile(file.string());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->info().size, 10);
    EXPECT_GE((*opened)->nativeHandle(), 0);

    // Errors read "<call> <path>: <reason>". statFile reports an lstat failure, readRange an open
    // failure.
    EXPECT_EQ(catalog::statFile(lib() + "/none").error(), "lstat " + lib() + "/none: no such file or directory");
    EXPECT_EQ(catalog::readRange(lib() + "/none", 0, 1).error(), "open " + lib() + "/none: no such file or directory");
}

/// A share backend that answers every call with a fixed file, to show which paths reach it.
class fakeShare final : public catalog::fileBackend {
  public:
    // Presents the root as a folder and then one file under it, and stops at the first visitor
    // error, like the real walk.
    std::expected<void, std::string> walk(const std::string& root, const catalog::walkVisitor& v) const override {
        auto action = v({root, "media", entryType::folder}, nullptr);
        if (!action) return std::unexpected(action.error());
        action = v({root + "/remote.mkv", "remote.mkv", entryType::file}, nullptr);
        if (!action) return std::unexpected(action.error());
        return {};
    }
    std::expected<catalog::fileInfo, std::string> stat(const std::string&) const override {
        // Fixed info with size 42, so a result of 42 proves the call was answered here and not by
        // the local filesystem.
        return catalog::fileInfo{entryType::file, 42, 7};
    }
    std::expected<std::unique_ptr<catalog::readableFile>, std::string> open(const std::string&) const override {
        // Opening always fails, so readRange's error shows that reads were routed here too.
        return std::unexpected("not readable");
    }
};

TEST_F(fileAccess, sharePathsGoToTheShareBackend) {
    // Only exactly two leading slashes mark a share path. One or three do not.
    EXPECT_TRUE(catalog::isSharePath("//nas/media/a.mkv"));
    EXPECT_FALSE(catalog::isSharePath("/nas/media/a.mkv"));
    EXPECT_FALSE(catalog::isSharePath("///nas"));

    catalog::setShareBackend(std::make_shared<fakeShare>());
    auto seen = walkAll("//nas/media");
    // The backend is reset right after use, so later calls go back to local access.
    catalog::setShareBackend(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "//nas/media/remote.mkv");

    catalog::setShareBackend(std::make_shared<fakeShare>());
    EXPECT_EQ(catalog::statFile("//nas/media/x.mkv")->size, 42);
    EXPECT_EQ(catalog::readRange("//nas/media/x.mkv", 0, 1).error(), "not readable");
    // Even while a backend is set, a local path still reaches the filesystem and fails as missing.
    EXPECT_EQ(catalog::statFile(lib() + "/none").has_value(), false);  // local paths stay local
    catalog::setShareBackend(nullptr);
    // With no backend set, a share path cannot be stat'ed at all.
    EXPECT_FALSE(catalog::statFile("//nas/media/x.mkv").has_value());
}

}  // namespace
