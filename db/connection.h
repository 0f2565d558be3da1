// One open SQLite connection with the calls the rest of the server uses: exec, execute, forEach.
#pragma once

#include "db/handles.h"
#include "db/statement.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace db {

/// How long every statement waits for a lock held by another connection before it fails with
/// "database is locked".
inline constexpr int kBusyTimeoutMs = 120000;

/// An open connection to one database file. Move-only. Not thread-safe: it is opened without
/// SQLite's own mutex, so exactly one thread uses it at a time (the one holding its lease).
class connection {
  public:
    /// Opens (creating if missing) the file at path and applies the per-connection pragmas.
    static std::expected<connection, std::string> open(const std::string& path);

    connection(connection&&) noexcept = default;
    connection& operator=(connection&&) noexcept = default;

    /// Runs a text of one or more statements separated by ';' in order, stopping at the first
    /// failure, whose SQLite message is the error. Result rows are discarded.
    std::expected<void, std::string> exec(std::string_view sql);

    /// Prepares exactly one statement; text after the first statement is an error.
    std::expected<statement, std::string> prepare(std::string_view sql);

    /// Runs one statement with its binds to the end; gives the number of rows it changed.
    template <class... Args>
    std::expected<std::int64_t, std::string> execute(std::string_view sql, const Args&... binds);

    /// Runs one query and calls onRow(const statement&) for each result row. onRow may return
    /// void, or bool where false stops after that row.
    template <class OnRow, class... Args>
    std::expected<void, std::string> forEach(std::string_view sql, OnRow&& onRow, const Args&... binds);

    /// The rowid of the latest successful INSERT on this connection.
    std::int64_t lastInsertRowid() const;

    /// Whether no transaction is open (SQLite's autocommit mode).
    bool inAutocommit() const;

    /// The underlying handle, for calls this wrapper does not cover.
    sqlite3* handle() const { return handle_.get(); }

  private:
    explicit connection(connectionHandle handle) : handle_(std::move(handle)) {}

    std::int64_t changes() const;

    connectionHandle handle_;
};

template <class... Args>
std::expected<std::int64_t, std::string> connection::execute(std::string_view sql, const Args&... binds) {
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto bound = prepared->bind(binds...); !bound) return std::unexpected(std::move(bound.error()));
    // Step to the end so statements with RETURNING still complete their change.
    for (;;) {
        auto stepped = prepared->step();
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (*stepped == stepResult::done) return changes();
    }
}

template <class OnRow, class... Args>
std::expected<void, std::string> connection::forEach(std::string_view sql, OnRow&& onRow,
                                                     const Args&... binds) {
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto bound = prepared->bind(binds...); !bound) return std::unexpected(std::move(bound.error()));
    const statement& row = *prepared;
    for (;;) {
        auto stepped = prepared->step();
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (*stepped == stepResult::done) return {};
        if constexpr (std::is_void_v<std::invoke_result_t<OnRow&, const statement&>>) {
            std::invoke(onRow, row);
        } else {
            if (!std::invoke(onRow, row)) return {};
        }
    }
}

}  // namespace db
