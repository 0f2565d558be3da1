// The settings accessors: fallbacks, sealing, booleans, integers and the upsert.
#include "settings/settings.h"

#include <regex>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using settingstest::storeFixture;

TEST(settingsStore, missingEmptyAndUnopenableValuesReadAsTheFallback) {
    storeFixture store;
    EXPECT_EQ(settings::setting(store.s, "transcode_mode", "auto"), "auto");

    // The empty value is still stored as a row, but reading it gives the fallback, just as a
    // missing row does.
    ASSERT_TRUE(settings::saveSetting(store.s, "transcode_mode", ""));
    EXPECT_EQ(store.row("transcode_mode").first.size(), 38u);  // a row, sealed even when empty
    EXPECT_EQ(settings::setting(store.s, "transcode_mode", "auto"), "auto");

    ASSERT_TRUE(settings::saveSetting(store.s, "tmdb_api_key", "k-123"));
    ASSERT_TRUE(settings::saveSetting(store.s, "remote_enabled", "true"));
    EXPECT_EQ(settings::setting(store.s, "tmdb_api_key", ""), "k-123");
    // The stored column never contains the plain value.
    EXPECT_EQ(store.row("tmdb_api_key").first.find("k-123"), std::string::npos);

    // A replaced credential key leaves every stored value unreadable: all read as fallbacks.
    store.s.credentialKey = std::string(32, 'n');
    EXPECT_EQ(settings::setting(store.s, "tmdb_api_key", "none"), "none");
    // boolSetting likewise falls back when the stored text cannot be opened.
    EXPECT_FALSE(settings::boolSetting(store.s, "remote_enabled", false));

    // A database that cannot answer gives the fallback too; a save reports the failure.
    ASSERT_TRUE(store.s.db->exec("DROP TABLE app_settings"));
    // Reads swallow the database error and return the fallback, while saveSetting reports it as
    // false.
    EXPECT_EQ(settings::setting(store.s, "tmdb_api_key", "none"), "none");
    EXPECT_FALSE(settings::saveSetting(store.s, "tmdb_api_key", "x"));
}

// Only these six spellings each of true and false count. Other casings such as "tRUE", surrounding
// spaces, and words like "yes" or "on" all read as false.
TEST(settingsStore, booleanTexts) {
    storeFixture store;
    struct testCase {
        std::string stored;
        bool expected;
    };
    const testCase cases[] = {
        {"1", true}, {"t", true}, {"T", true}, {"TRUE", true}, {"true", true}, {"True", true},
        {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
        {"yes", false}, {"on", false}, {"tRUE", false}, {" true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(settings::saveSetting(store.s, "network_discovery", c.stored));
        // Any stored text decides by itself; the fallback never applies to it.
        EXPECT_EQ(settings::boolSetting(store.s, "network_discovery", true), c.expected);
        EXPECT_EQ(settings::boolSetting(store.s, "network_discovery", false), c.expected);
    }
    // transcode_hdr was never saved, so here the fallback alone decides.
    EXPECT_TRUE(settings::boolSetting(store.s, "transcode_hdr", true));
    EXPECT_FALSE(settings::boolSetting(store.s, "transcode_hdr", false));
}

// decimalValue accepts only a whole text made of an optional sign and base-10 digits within int64
// range; anything else gives 0. "99999999999999999999" exceeds INT64_MAX, so it gives 0, while
// INT64_MAX itself is accepted.
TEST(settingsStore, decimalValues) {
    struct testCase {
        std::string text;
        std::int64_t value;
    };
    const testCase cases[] = {
        {"15", 15}, {"0", 0}, {"+7", 7}, {"-1", -1}, {"abc", 0}, {"", 0}, {" 5", 0}, {"5 ", 0},
        {"1.5", 0}, {"+-1", 0}, {"99999999999999999999", 0}, {"9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(settings::decimalValue(c.text), c.value);
    }
}

TEST(settingsStore, savingAgainReplacesValueAndTime) {
    storeFixture store;
    ASSERT_TRUE(settings::saveSetting(store.s, "network_lan", "10.0.0.0/8"));
    auto first = store.row("network_lan");
    ASSERT_TRUE(settings::saveSetting(store.s, "network_lan", "192.168.0.0/16"));
    auto second = store.row("network_lan");

    EXPECT_EQ(settings::setting(store.s, "network_lan", ""), "192.168.0.0/16");
    // Each save stores new sealed text for the key.
    EXPECT_NE(first.first, second.first);
    // The time is UTC with whole seconds in fixed-width fields, so comparing the strings orders
    // them by time. GE rather than GT allows both saves to fall in the same second.
    EXPECT_TRUE(std::regex_match(second.second, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << second.second;
    EXPECT_GE(second.second, first.second);
    std::int64_t rows = 0;
    (void)store.s.db->forEach("SELECT COUNT(*) FROM app_settings", [&](const db::statement& r) { rows = r.columnInt64(0); });
    // The second save replaced the row instead of adding one.
    EXPECT_EQ(rows, 1);
}

}  // namespace
