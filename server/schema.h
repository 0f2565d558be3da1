// The catalogue schema: every table of sorvane-network.db and the start-up step that creates or
// upgrades them.
#pragma once

#include "db/database.h"

#include <expected>
#include <string>

namespace server {

/// The `init` step of start-up: sets the write-ahead log and busy time-out, creates every missing
/// table and adds the columns older files lack, all on one leased connection. The schema only
/// grows; existing rows keep their values and get the defaults in added columns.
///
/// Gives back the first error of the statements that must succeed (opening the file, the first
/// tables, the remaining core tables), else the error of creating app_settings if that failed;
/// the failures of the later upgrade statements are deliberately ignored. Safe to run on every
/// start: on an up-to-date file it changes nothing and succeeds.
std::expected<void, std::string> applySchema(db::database& database);

/// Creates the remote_devices table when missing. Start-up runs it after the credential key is
/// ready, separately from applySchema.
std::expected<void, std::string> createRemoteDevicesTable(db::database& database);

}  // namespace server
