// A server record over a temporary data folder with the app_settings table, for settings tests.
#pragma once

#include <string>

#include "db/database.h"
#include "server/server.h"
#include "testing/temp_dir.h"

namespace settingstest {

struct storeFixture {
    testing_support::tempDir dir{"sorvane-settings"};
    server::server s;

    storeFixture() {
        s.data = dir.path().string();
        s.db = db::database::open((dir.path() / "sorvane-network.db").string());
        auto made = s.db->exec(
            "CREATE TABLE app_settings (setting_key TEXT PRIMARY KEY, value_encrypted TEXT NOT NULL, "
            "updated_at TEXT NOT NULL)");
        if (!made) throw std::runtime_error(made.error());
        s.credentialKey = std::string(32, '\x2a');
    }

    /// The stored text and time of a key, "" when there is no row.
    std::pair<std::string, std::string> row(const std::string& key) {
        std::pair<std::string, std::string> found;
        (void)s.db->forEach("SELECT value_encrypted,updated_at FROM app_settings WHERE setting_key=?",
                            [&](const db::statement& r) { found = {r.columnText(0), r.columnText(1)}; }, key);
        return found;
    }
};

}  // namespace settingstest
