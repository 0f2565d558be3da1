// Tests of the default folders, env() and makeFolders.
#include "platform/paths.h"

#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

namespace {

/// Sets or unsets environment variables for one scope and puts the old values back after.
class scopedEnv {
  public:
    // A nullopt value unsets the variable, while an empty string sets it to empty; the two are
    // different states.
    scopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // getenv gives null for an unset variable. That is saved as nullopt, so the destructor
            // unsets it again instead of setting it to empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~scopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A name no real environment uses, so setting and unsetting it affects nothing else.
constexpr const char* kVariable = "SORVANE_PLATFORM_TEST_VARIABLE";

// Empty and unset both read as nullopt, but a value made only of spaces around x comes back
// untrimmed.
TEST(Env, EmptyCountsAsUnset) {
    {
        scopedEnv set({{kVariable, std::nullopt}});
        EXPECT_EQ(platform::env(kVariable), std::nullopt);
    }
    {
        scopedEnv set({{kVariable, ""}});
        EXPECT_EQ(platform::env(kVariable), std::nullopt);
    }
    {
        scopedEnv set({{kVariable, " x "}});
        EXPECT_EQ(platform::env(kVariable), " x ");
    }
}

TEST(PlatformDefaultPaths, ProgramFolderFromEnvironment) {
    // Taken up front so the relative ProgramData case can build its expected absolute path.
    std::string cwd = std::filesystem::current_path().string();
    struct pathCase {
        const char* name;
        std::optional<std::string> programData, xdgDataHome, home;
        std::string program;
    };
    // Order of choice: ProgramData, then XDG_DATA_HOME if it is absolute, then HOME with
    // .local/share. Trailing slashes, dot pieces and doubled slashes are removed:
    // "//srv/./a/../data//" becomes /srv/data. The root folder gives "/Sorvane Network" with a
    // single slash.
    const pathCase cases[] = {
        {"ProgramData wins", "/srv/data", "/xdg", "/home/u", "/srv/data/Sorvane Network"},
        {"empty ProgramData falls to XDG", "", "/xdg/share/", "/home/u", "/xdg/share/Sorvane Network"},
        {"unset ProgramData falls to XDG", std::nullopt, "/xdg", "/home/u", "/xdg/Sorvane Network"},
        {"empty XDG falls to HOME", std::nullopt, "", "/home/u", "/home/u/.local/share/Sorvane Network"},
        {"relative XDG is ignored", "", "share", "/home/u", "/home/u/.local/share/Sorvane Network"},
        {"cleaned", "//srv/./a/../data//", std::nullopt, "/home/u", "/srv/data/Sorvane Network"},
        {"relative ProgramData made absolute", "rel", std::nullopt, "/home/u", cwd + "/rel/Sorvane Network"},
        {"root folder", "/", std::nullopt, std::nullopt, "/Sorvane Network"},
    };
    for (const pathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All three variables are set or unset for each case and put back when the loop body ends.
        scopedEnv set({{"ProgramData", c.programData}, {"XDG_DATA_HOME", c.xdgDataHome}, {"HOME", c.home}});
        platform::platformPaths paths = platform::platformDefaultPaths();
        // Every folder hangs off the program folder, and both temp folders sit under cache.
        EXPECT_EQ(paths.Data, c.program + "/data");
        EXPECT_EQ(paths.Library, c.program + "/library");
        EXPECT_EQ(paths.Cache, c.program + "/cache");
        EXPECT_EQ(paths.TranscodeTemp, c.program + "/cache/transcode");
        EXPECT_EQ(paths.DownloadsTemp, c.program + "/cache/downloads");
    }
}

TEST(PlatformDefaultPaths, UnsetHomeUsesTheAccountHome) {
    scopedEnv set({{"ProgramData", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
    std::string data = platform::platformDefaultPaths().Data;
    EXPECT_EQ(data.front(), '/');
    // With HOME unset the result is still absolute and ends under .local/share, so a home is found
    // without that variable.
    EXPECT_TRUE(data.ends_with("/.local/share/Sorvane Network/data")) << data;
}

// Gives 0 when stat fails, a value no expected mode equals. The mask keeps the permission bits
// plus setuid, setgid and sticky.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

/// Sets the umask for one scope.
class scopedUmask {
  public:
    // umask returns the previous mask, which the destructor puts back.
    explicit scopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~scopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(MakeFolders, CreatesParentsWithExactMode) {
    testing_support::tempDir dir;
    std::filesystem::create_directory(dir.path() / "existing");
    ::chmod((dir.path() / "existing").c_str(), 0755);
    // A umask that would strip the group bits if the mode were left to mkdir.
    scopedUmask mask(077);

    // With a 077 umask, mkdir alone would make these folders 0700, so 0750 shows the mode is set
    // explicitly. A trailing slash is accepted.
    auto made = platform::makeFolders((dir.path() / "existing/a/b/c/").string(), 0750);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(modeOf(dir.path() / "existing"), 0755u) << "an existing folder keeps its mode";
    for (const char* created : {"existing/a", "existing/a/b", "existing/a/b/c"}) {
        SCOPED_TRACE(created);
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() / created));
        EXPECT_EQ(modeOf(dir.path() / created), 0750u);
    }
    // Calling again on a folder that exists, with another mode, succeeds and leaves its 0750
    // unchanged.
    EXPECT_TRUE(platform::makeFolders((dir.path() / "existing/a/b/c").string(), 0700).has_value());
    EXPECT_EQ(modeOf(dir.path() / "existing/a/b/c"), 0750u);
}

TEST(MakeFolders, FailuresNameTheFolder) {
    testing_support::tempDir dir;
    auto file = dir.write("file", "x");

    auto under = platform::makeFolders((file / "sub/deeper").string(), 0750);
    ASSERT_FALSE(under.has_value());
    // The error names the file that blocks the path, not the deeper folder that was asked for.
    EXPECT_EQ(under.error(), "mkdir " + file.string() + ": not a directory");

    auto itself = platform::makeFolders(file.string(), 0750);
    ASSERT_FALSE(itself.has_value());
    EXPECT_EQ(itself.error(), "mkdir " + file.string() + ": not a directory");

    // An empty path is an error, not a no-op success.
    EXPECT_FALSE(platform::makeFolders("", 0750).has_value());
}

TEST(MakeFolders, PermissionDenied) {
    // Root ignores permission bits, so the locked folder would not stop it.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    testing_support::tempDir dir;
    auto locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    // The lock is lifted right after the call, before any assertion can return, so the temp folder
    // can still be removed.
    auto made = platform::makeFolders((locked / "x/y").string(), 0750);
    ::chmod(locked.c_str(), 0700);
    ASSERT_FALSE(made.has_value());
    // The error names locked/x, the first folder it failed to create, not the deeper y.
    EXPECT_EQ(made.error(), "mkdir " + (locked / "x").string() + ": permission denied");
}

}  // namespace
