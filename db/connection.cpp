// One open SQLite connection with the calls the rest of the server uses: exec, execute, forEach.
#include "db/connection.h"

namespace db {

namespace {

// Every connection waits up to two minutes for a lock, so concurrent writers (scans, metadata
// passes, handlers) queue behind each other instead of failing at once. synchronous=NORMAL is
// safe under the write-ahead log: a power cut can lose the last commits but never corrupts the
// file, and since every write is its own transaction it spares one fsync per statement.
// Neither pragma reads the file, so a file that is not a database still opens here and fails on
// its first real statement, with SQLite's own message.
constexpr std::string_view kConnectionPragmas = "PRAGMA busy_timeout=120000; PRAGMA synchronous=NORMAL;";
static_assert(kBusyTimeoutMs == 120000, "kConnectionPragmas spells the busy time-out out");

// Whether text holds nothing but whitespace, comments and semicolons: preparing it gives no
// statement.
bool holdsNoStatement(sqlite3* handle, const char* begin, const char* end) {
    if (begin == end) return true;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle, begin, static_cast<int>(end - begin), &raw, nullptr);
    statementHandle rest(raw);
    return rc == SQLITE_OK && !rest;
}

}  // namespace

std::expected<connection, std::string> connection::open(const std::string& path) {
    sqlite3* raw = nullptr;
    // NOMUTEX: each connection is used by one thread at a time, so SQLite's per-connection
    // mutex would only add cost.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite hands back a handle even when opening fails; it carries the message.
    connectionHandle handle(raw);
    if (rc != SQLITE_OK) {
        return std::unexpected(raw ? errorText(raw) : std::string(sqlite3_errstr(rc)));
    }
    connection opened(std::move(handle));
    if (auto pragmas = opened.exec(kConnectionPragmas); !pragmas) {
        return std::unexpected(std::move(pragmas.error()));
    }
    return opened;
}

std::expected<void, std::string> connection::exec(std::string_view sql) {
    std::string text(sql);  // sqlite3_exec wants a NUL-terminated text
    char* message = nullptr;
    int rc = sqlite3_exec(handle_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string error = message ? std::string(message) : errorText(handle_.get());
    sqlite3_free(message);
    return std::unexpected(std::move(error));
}

std::expected<statement, std::string> connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    statementHandle handle(raw);
    if (rc != SQLITE_OK) return std::unexpected(errorText(handle_.get()));
    if (!handle) return std::unexpected(std::string("no statement in the text"));
    // A second statement would be silently skipped by stepping; refuse it instead.
    if (tail && !holdsNoStatement(handle_.get(), tail, sql.data() + sql.size())) {
        return std::unexpected(std::string("more than one statement in the text"));
    }
    return statement(std::move(handle));
}

std::int64_t connection::lastInsertRowid() const { return sqlite3_last_insert_rowid(handle_.get()); }

bool connection::inAutocommit() const { return sqlite3_get_autocommit(handle_.get()) != 0; }

std::int64_t connection::changes() const { return sqlite3_changes64(handle_.get()); }

}  // namespace db
