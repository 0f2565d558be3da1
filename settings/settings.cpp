// The three settings accessors over the app_settings table.
#include "settings/settings.h"

#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include "settings/credential_key.h"
#include "text/time_format.h"

namespace settings {

std::string setting(server::server& s, std::string_view key, std::string_view fallback) {
    std::optional<std::string> stored;
    auto read = s.db->forEach(
        "SELECT value_encrypted FROM app_settings WHERE setting_key=?",
        [&](const db::statement& row) {
            // Returning false stops the walk after the first row; the ON CONFLICT(setting_key) in
            // saveSetting shows that each key has at most one row.
            stored = row.columnText(0);
            return false;
        },
        key);
    // A database error and a missing row both give the fallback.
    if (!read || !stored) return std::string(fallback);
    auto plain = decryptCredential(s, *stored);
    // Because an empty plain value falls back, saving "" brings back the default on the next read.
    if (!plain || plain->empty()) return std::string(fallback);
    return std::move(*plain);
}

std::expected<void, std::string> saveSetting(server::server& s, std::string_view key, std::string_view value) {
    auto sealed = encryptCredential(s, value);
    if (!sealed) return std::unexpected(sealed.error());
    auto written = s.db->execute(
        "INSERT INTO app_settings(setting_key,value_encrypted,updated_at) VALUES(?,?,?) "
        "ON CONFLICT(setting_key) DO UPDATE SET value_encrypted=excluded.value_encrypted,"
        "updated_at=excluded.updated_at",
        key, *sealed, text::rfc3339UTC(std::chrono::system_clock::now()));
    if (!written) return std::unexpected(written.error());
    return {};
}

bool boolSetting(server::server& s, std::string_view key, bool fallback) {
    static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
    // The fallback is passed as text, so it goes through the same word test: "false" is not in
    // kTrue and gives false.
    std::string value = setting(s, key, fallback ? "true" : "false");
    for (std::string_view word : kTrue) {
        if (value == word) return true;
    }
    return false;
}

std::int64_t decimalValue(std::string_view text) {
    // from_chars takes a leading '-' but not '+'.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars accepts a leading '-', so "+-5" would otherwise read as -5; it counts as 0
        // instead.
        if (text.starts_with('-')) return 0;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, out-of-range values and trailing characters all give 0: "12x" gives 0, and "+7"
    // gives 7.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace settings
