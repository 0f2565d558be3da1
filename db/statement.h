// A prepared SQLite statement: positional binds, stepping and column reads.
#pragma once

#include "db/handles.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace db {

/// Bytes to bind as a BLOB rather than TEXT (a plain string binds as TEXT).
struct blob {
    std::string_view bytes;
};

/// What one successful step produced.
enum class stepResult { row, done };

namespace detail {
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

/// One prepared statement of a connection. Made by connection::prepare; move-only.
/// Placeholders are "?" only and are bound by position, counting from 1.
/// Not thread-safe: it belongs to the thread that holds its connection's lease.
class statement {
  public:
    statement(statement&&) noexcept = default;
    statement& operator=(statement&&) noexcept = default;

    /// Binds one value at a 1-based position. Accepts integers and bool (INTEGER), floating
    /// point (REAL), anything that converts to std::string_view (TEXT, NUL bytes kept),
    /// db::blob (BLOB), nullptr or std::nullopt (NULL), and std::optional of those.
    template <class T>
    std::expected<void, std::string> bindAt(int position, const T& value);

    /// Binds every placeholder from position 1 in order; the count must match the statement's.
    template <class... Args>
    std::expected<void, std::string> bind(const Args&... values);

    /// Runs the statement one step: a row to read, the end, or SQLite's error text.
    std::expected<stepResult, std::string> step();

    /// Rewinds the statement so it can run again; the bound values stay until rebound.
    void reset();

    /// Number of "?" placeholders in the statement.
    int parameterCount() const;
    /// Number of columns in a result row.
    int columnCount() const;

    /// Column readers for the current row (0-based index). NULL reads as 0, 0.0 or "".
    std::int64_t columnInt64(int index) const;
    double columnDouble(int index) const;
    std::string columnText(int index) const;
    /// The raw bytes of a BLOB (or TEXT) column.
    std::string columnBlob(int index) const;
    bool columnIsNull(int index) const;

    /// The underlying handle, for calls this wrapper does not cover.
    sqlite3_stmt* handle() const { return handle_.get(); }

  private:
    friend class connection;
    explicit statement(statementHandle handle) : handle_(std::move(handle)) {}

    std::expected<void, std::string> bindInt64(int position, std::int64_t value);
    std::expected<void, std::string> bindDouble(int position, double value);
    std::expected<void, std::string> bindText(int position, std::string_view value);
    std::expected<void, std::string> bindBlob(int position, std::string_view value);
    std::expected<void, std::string> bindNull(int position);

    statementHandle handle_;
};

template <class T>
std::expected<void, std::string> statement::bindAt(int position, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
        return bindNull(position);
    } else if constexpr (detail::isOptional<T>::value) {
        if (!value) return bindNull(position);
        return bindAt(position, *value);
    } else if constexpr (std::is_same_v<T, blob>) {
        return bindBlob(position, value.bytes);
    } else if constexpr (std::integral<T>) {
        return bindInt64(position, static_cast<std::int64_t>(value));
    } else if constexpr (std::floating_point<T>) {
        return bindDouble(position, static_cast<double>(value));
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        return bindText(position, std::string_view(value));
    } else {
        static_assert(sizeof(T) == 0, "db::statement cannot bind this type");
    }
}

template <class... Args>
std::expected<void, std::string> statement::bind(const Args&... values) {
    if (static_cast<int>(sizeof...(Args)) != parameterCount()) {
        return std::unexpected("statement has " + std::to_string(parameterCount()) + " placeholders but " +
                               std::to_string(sizeof...(Args)) + " values were given");
    }
    std::expected<void, std::string> result;
    int position = 0;
    // Left to right, stopping at the first failure.
    (void)((result = bindAt(++position, values), result.has_value()) && ...);
    return result;
}

}  // namespace db
