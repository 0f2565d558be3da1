// Owning handles for the SQLite C types: a deleter struct and a unique_ptr alias for each.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace db {

/// Closes a connection. close_v2 rather than close: a statement that is still alive keeps the
/// connection as a zombie until it is finalized instead of failing with SQLITE_BUSY.
struct connectionDeleter {
    void operator()(sqlite3* handle) const noexcept { sqlite3_close_v2(handle); }
};

/// Finalizes a prepared statement.
struct statementDeleter {
    void operator()(sqlite3_stmt* handle) const noexcept { sqlite3_finalize(handle); }
};

using connectionHandle = std::unique_ptr<sqlite3, connectionDeleter>;
using statementHandle = std::unique_ptr<sqlite3_stmt, statementDeleter>;

/// The text of the last error on a connection, copied so it outlives the handle.
inline std::string errorText(sqlite3* handle) {
    return handle ? std::string(sqlite3_errmsg(handle)) : std::string("out of memory");
}

}  // namespace db
