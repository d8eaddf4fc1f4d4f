/*
 * Wraps one SQLite statement from compilation to release, with SQLite failures turned into
 * AppError values. A caller prepares, binds, steps and reads columns while a row is current;
 * reset() makes the same compiled statement ready for new values. The statement handle is owned
 * and finalized here, whereas the connection is only borrowed and must outlive it, because error
 * texts and change counts are read from it. The column readers check the stored type before
 * fetching a value, so SQLite's silent conversions never hide a mismatch.
 */
#include "core/storage/statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace mq::storage {

namespace {

std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// The length goes along with the text, so the view needs no terminating zero.
Result<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare the pointer is null and finalizing it does nothing, so the connection
    // still holds the error text read next.
    sqlite3_finalize(statement);
    return fail(AppError::from_database_error(sqlite3_errmsg(connection)));
  }
  // SQLite reports success for text that is empty or only a comment, yet gives no statement.
  // Catching it here means every Statement returned has something to run.
  if (statement == nullptr) return fail(AppError::from_database_error("statement text holds no statement"));
  return Statement(connection, statement);
}

// The source is left with null pointers, so its destructor finalizes nothing and the statement is
// released once.
Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would finalize the statement and then keep the dangling
  // pointer.
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = std::exchange(other.connection_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

// SQLite keeps only the message of the connection's latest call, so this must run right after the
// failure, before anything else uses the connection.
AppError Statement::last_error() const {
  return AppError::from_database_error(sqlite3_errmsg(connection_));
}

// Reading a NULL in column 2, named "size", as text gives "Invalid column type Null at index: 2,
// name: size (expected Text)". Column indexes start at 0, unlike parameter indexes.
AppError Statement::column_type_error(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(statement_, column);
  return AppError::from_database_error(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                                   storage_type_name(sqlite3_column_type(statement_, column)), column,
                                                   name ? name : "?", wanted));
}

VoidResult Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before the statement steps.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return fail(last_error());
  }
  return {};
}

VoidResult Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return fail(last_error());
  return {};
}

VoidResult Statement::bind(int index, std::nullopt_t) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) return fail(last_error());
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(last_error());
}

Result<std::int64_t> Statement::execute() {
  // Rows are discarded; stepping on to the end is what completes the statement.
  while (MQ_TRY(step())) {
  }
  // The count belongs to the connection, so it is read at once, before another write replaces it.
  return sqlite3_changes64(connection_);
}

void Statement::reset() {
  // Resetting alone keeps the old bindings, hence the second call. Its result repeats an error
  // step() has already returned, so it is dropped.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return fail(column_type_error(column, "Text"));
  // The text is fetched before its byte count, since the count refers to the form last fetched.
  // Using the count also keeps zero bytes inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  // The type looked at once, and the text built in place: list reads call this for every
  // column of thousands of rows.
  const auto view = MQ_TRY(optional_text_view(column));
  if (!view) return std::optional<std::string>();
  return std::optional<std::string>(std::in_place, *view);
}

Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  const int type = sqlite3_column_type(statement_, column);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return fail(column_type_error(column, "Text"));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return std::optional<std::string_view>(std::in_place, bytes,
                                         static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

// The lenient readers look at the type themselves: building the error text of a mismatch
// only to drop it costs more than the read (a NULL column is the usual case here).
std::optional<std::string> Statement::lenient_text(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return fail(column_type_error(column, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  // NULL is answered first, so integer() fails only for a real mismatch such as text or a float.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  return MQ_TRY(integer(column));
}

std::optional<std::int64_t> Statement::lenient_integer(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

// A NULL is an error here, not false, because integer() rejects it.
Result<bool> Statement::flag(int column) const {
  return MQ_TRY(integer(column)) != 0;
}

}  // namespace mq::storage
