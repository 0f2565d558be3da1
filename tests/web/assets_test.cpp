// Tests of the embedded asset tree and console page: the right files, in order, byte for byte.
#include "web/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Asset paths are relative to the web source folder and carry no leading slash.
constexpr std::string_view kIconFolder = "assets/ui-icons/";
constexpr std::string_view kHomeScreen = "assets/SVHOMESCREEN.png";
constexpr std::string_view kAppIcon = "assets/icons/hicolor/64x64/apps/sorvane-network.png";

// The expected set is the two PNG files plus twenty icon names, each placed under kIconFolder with
// ".svg" added, for 22 paths in all.
std::set<std::string> expectedPaths() {
    std::set<std::string> paths{std::string(kHomeScreen), std::string(kAppIcon)};
    for (const char* name : {"activity", "arrow-clockwise", "broadcast", "chevron-down", "clock", "cpu",
                             "device-hdd", "display", "film", "folder", "gear", "hdd-network", "list-check",
                             "memory", "music-note-beamed", "play-btn", "search", "stars", "tv", "wifi"}) {
        paths.insert(std::string(kIconFolder) + name + ".svg");
    }
    return paths;
}

// Searches linearly for an exact path and returns an empty view when none matches. The size
// assertion in the picture test then reports the missing file.
std::string_view assetData(std::string_view path) {
    for (const auto& file : web::uiAssets()) {
        if (file.path == path) {
            return file.data;
        }
    }
    return {};
}

// The web folder of the source tree, where the embedded files come from.
std::filesystem::path webSourceFolder() {
    // Three parent_path steps go from this test file past tests/web and tests up to the source
    // root, so the result depends on __FILE__ holding that full path.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "web";
}

std::string readFile(const std::filesystem::path& path) {
    // The file is read in binary mode so bytes compare exactly. A missing file yields an empty
    // string, which the callers assert against.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads four bytes starting at at as a big-endian unsigned value, and the caller must ensure at +
// 4 ≤ size. The cast to unsigned char keeps bytes 0x80 and above from sign-extending.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

TEST(UiAssets, HoldsExactlyTheListedFiles) {
    std::set<std::string> actual;
    for (const auto& file : web::uiAssets()) {
        actual.insert(std::string(file.path));
    }
    EXPECT_EQ(actual, expectedPaths());
    // The set drops duplicates, so the size comparison is what catches a path listed twice.
    EXPECT_EQ(web::uiAssets().size(), expectedPaths().size()) << "a path is listed twice";
}

TEST(UiAssets, SortedByPathInByteOrder) {
    const auto files = web::uiAssets();
    std::vector<std::string_view> paths;
    std::ranges::transform(files, std::back_inserter(paths), &web::embeddedFile::path);
    // string_view comparison is byte-wise, so this checks byte order and not locale order.
    EXPECT_TRUE(std::ranges::is_sorted(paths));
    for (auto path : paths) {
        EXPECT_FALSE(path.starts_with('/')) << path;
    }
}

TEST(UiAssets, EveryFileMatchesItsSourceByteForByte) {
    for (const auto& file : web::uiAssets()) {
        SCOPED_TRACE(file.path);
        const auto source = readFile(webSourceFolder() / file.path);
        ASSERT_FALSE(source.empty());
        EXPECT_TRUE(file.data == source);
    }
}

TEST(UiAssets, IconsAreSixteenPixelSvgDocuments) {
    for (const auto& file : web::uiAssets()) {
        if (!file.path.starts_with(kIconFolder)) {
            continue;
        }
        SCOPED_TRACE(file.path);
        EXPECT_TRUE(file.data.starts_with("<svg")) << file.data.substr(0, 40);
        EXPECT_NE(file.data.find(R"(width="16" height="16")"), std::string_view::npos);
        EXPECT_NE(file.data.find("</svg>"), std::string_view::npos);
    }
}

TEST(UiAssets, PicturesArePngsOfTheirSize) {
    struct pictureCase {
        std::string_view path;
        std::uint32_t width;
        std::uint32_t height;
    };
    constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
    // Each PNG is checked against its layout: an 8-byte signature, then the IHDR chunk with its
    // length of 13 at offset 8, its type at 12, and the width at 16 and height at 20, all
    // big-endian. The 33-byte minimum is 8 + 4 + 4 + 13 + 4, counting the chunk's trailing four
    // bytes.
    for (const auto& [path, width, height] : {pictureCase{kHomeScreen, 1743, 902}, pictureCase{kAppIcon, 64, 64}}) {
        SCOPED_TRACE(path);
        const auto data = assetData(path);
        ASSERT_GT(data.size(), 33u) << "shorter than a signature and an IHDR chunk";
        EXPECT_EQ(data.substr(0, 8), kSignature);
        EXPECT_EQ(bigEndian32(data, 8), 13u);
        EXPECT_EQ(data.substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian32(data, 16), width);
        EXPECT_EQ(bigEndian32(data, 20), height);
        // The file must end with the IEND chunk type and the four bytes that follow it.
        EXPECT_TRUE(data.ends_with(std::string_view("IEND\xae\x42\x60\x82", 8)));
    }
}

TEST(ConsolePage, IsTheTitledHtmlDocumentFromTheSourceTree) {
    const auto page = web::consolePage();
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("<title>Sorvane Network</title>"), std::string_view::npos);
    EXPECT_NE(page.find("/api/v1/"), std::string_view::npos);
    // The page must equal console.html from the source tree byte for byte, not merely contain the
    // pieces checked above.
    EXPECT_TRUE(page == readFile(webSourceFolder() / "console.html"));
}

}  // namespace
