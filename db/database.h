// The catalogue database: a pool of connections to one SQLite file, leased one thread at a time.
#pragma once

#include "db/connection.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

class database;

/// A connection borrowed from a database's pool; it goes back to the pool when the lease ends.
/// Move-only. The lease keeps its database alive.
class lease {
  public:
    lease(lease&& other) noexcept = default;
    lease& operator=(lease&& other) noexcept;
    ~lease();

    connection& operator*() const { return *connection_; }
    connection* operator->() const { return connection_.get(); }

  private:
    friend class database;
    lease(std::shared_ptr<database> owner, std::unique_ptr<connection> leased)
        : owner_(std::move(owner)), connection_(std::move(leased)) {}

    void giveBack() noexcept;

    std::shared_ptr<database> owner_;
    std::unique_ptr<connection> connection_;
};

/// One database file shared by every thread. Thread-safe: each caller leases its own connection;
/// SQLite's locking, the write-ahead log and the busy time-out coordinate concurrent writers.
class database : public std::enable_shared_from_this<database> {
  public:
    /// Idle connections kept open for reuse; more than this are closed when given back.
    static constexpr std::size_t kMaxIdle = 4;

    /// A database for the file at path. Nothing is opened yet: the first lease opens (and if
    /// needed creates) the file, so open itself cannot fail.
    static std::shared_ptr<database> open(std::string path);

    database(const database&) = delete;
    database& operator=(const database&) = delete;

    /// Leases an idle connection, or opens a new one when none is idle; never waits for another
    /// lease to end. Fails only when a new connection cannot be opened.
    std::expected<lease, std::string> acquire();

    /// connection::exec on a leased connection.
    std::expected<void, std::string> exec(std::string_view sql);

    /// connection::execute on a leased connection: the number of rows changed.
    template <class... Args>
    std::expected<std::int64_t, std::string> execute(std::string_view sql, const Args&... binds);

    /// Runs one INSERT and gives the rowid it assigned (read on the same connection).
    template <class... Args>
    std::expected<std::int64_t, std::string> insert(std::string_view sql, const Args&... binds);

    /// connection::forEach on a leased connection.
    template <class OnRow, class... Args>
    std::expected<void, std::string> forEach(std::string_view sql, OnRow&& onRow, const Args&... binds);

    const std::string& path() const { return path_; }

    /// Number of idle connections in the pool (for tests and diagnostics).
    std::size_t idleCount() const;

  private:
    friend class lease;
    explicit database(std::string path) : path_(std::move(path)) {}

    void giveBack(std::unique_ptr<connection> returned) noexcept;

    const std::string path_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<connection>> idle_;  // guarded by mutex_
};

template <class... Args>
std::expected<std::int64_t, std::string> database::execute(std::string_view sql, const Args&... binds) {
    auto leased = acquire();
    if (!leased) return std::unexpected(std::move(leased.error()));
    return (*leased)->execute(sql, binds...);
}

template <class... Args>
std::expected<std::int64_t, std::string> database::insert(std::string_view sql, const Args&... binds) {
    auto leased = acquire();
    if (!leased) return std::unexpected(std::move(leased.error()));
    auto changed = (*leased)->execute(sql, binds...);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return (*leased)->lastInsertRowid();
}

template <class OnRow, class... Args>
std::expected<void, std::string> database::forEach(std::string_view sql, OnRow&& onRow,
                                                   const Args&... binds) {
    auto leased = acquire();
    if (!leased) return std::unexpected(std::move(leased.error()));
    return (*leased)->forEach(sql, std::forward<OnRow>(onRow), binds...);
}

}  // namespace db
