// A prepared SQLite statement: positional binds, stepping and column reads.
#include "db/statement.h"

namespace db {

namespace {

std::expected<void, std::string> bindOutcome(sqlite3_stmt* handle, int rc) {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(errorText(sqlite3_db_handle(handle)));
}

}  // namespace

std::expected<void, std::string> statement::bindInt64(int position, std::int64_t value) {
    return bindOutcome(handle_.get(), sqlite3_bind_int64(handle_.get(), position, value));
}

std::expected<void, std::string> statement::bindDouble(int position, double value) {
    return bindOutcome(handle_.get(), sqlite3_bind_double(handle_.get(), position, value));
}

// The length is passed explicitly so texts with NUL bytes (album keys join two names with one)
// are stored whole; SQLITE_TRANSIENT because the caller's buffer may go away before the step.
std::expected<void, std::string> statement::bindText(int position, std::string_view value) {
    int rc = sqlite3_bind_text64(handle_.get(), position, value.data(), value.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    return bindOutcome(handle_.get(), rc);
}

std::expected<void, std::string> statement::bindBlob(int position, std::string_view value) {
    int rc = sqlite3_bind_blob64(handle_.get(), position, value.data(), value.size(), SQLITE_TRANSIENT);
    return bindOutcome(handle_.get(), rc);
}

std::expected<void, std::string> statement::bindNull(int position) {
    return bindOutcome(handle_.get(), sqlite3_bind_null(handle_.get(), position));
}

std::expected<stepResult, std::string> statement::step() {
    int rc = sqlite3_step(handle_.get());
    if (rc == SQLITE_ROW) return stepResult::row;
    if (rc == SQLITE_DONE) return stepResult::done;
    return std::unexpected(errorText(sqlite3_db_handle(handle_.get())));
}

void statement::reset() { sqlite3_reset(handle_.get()); }

int statement::parameterCount() const { return sqlite3_bind_parameter_count(handle_.get()); }

int statement::columnCount() const { return sqlite3_column_count(handle_.get()); }

std::int64_t statement::columnInt64(int index) const { return sqlite3_column_int64(handle_.get(), index); }

double statement::columnDouble(int index) const { return sqlite3_column_double(handle_.get(), index); }

// Text first, then bytes: asking for the length after the conversion gives the length of the
// converted value (SQLite's documented order).
std::string statement::columnText(int index) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle_.get(), index));
    if (!data) return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(handle_.get(), index)));
}

std::string statement::columnBlob(int index) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(handle_.get(), index));
    if (!data) return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(handle_.get(), index)));
}

bool statement::columnIsNull(int index) const {
    return sqlite3_column_type(handle_.get(), index) == SQLITE_NULL;
}

}  // namespace db
