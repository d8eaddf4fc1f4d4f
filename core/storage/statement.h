#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mq::storage {

// One prepared statement. Values only ever reach SQLite through bind(), never through the
// statement text. Every SQLite failure comes back as DATABASE_ERROR "SQLite operation
// failed" with SQLite's own text as details.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(sqlite3* connection, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameter indexes start at 1, matching "?1", "?2" ... in the statement text.
  [[nodiscard]] VoidResult bind(int index, std::string_view text);
  [[nodiscard]] VoidResult bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  [[nodiscard]] VoidResult bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  [[nodiscard]] VoidResult bind(int index, std::int64_t value);
  [[nodiscard]] VoidResult bind(int index, std::uint32_t value) { return bind(index, std::int64_t{value}); }
  [[nodiscard]] VoidResult bind(int index, int value) { return bind(index, std::int64_t{value}); }
  // Flags are stored as 1 or 0.
  [[nodiscard]] VoidResult bind(int index, bool flag) { return bind(index, std::int64_t{flag ? 1 : 0}); }
  [[nodiscard]] VoidResult bind(int index, std::nullopt_t);
  template <typename T>
  [[nodiscard]] VoidResult bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2 ... in order.
  template <typename... Args>
  [[nodiscard]] VoidResult bind_all(const Args&... args) {
    VoidResult result;
    int index = 1;
    ((result = result ? bind(index++, args) : result), ...);
    return result;
  }

  // Advances to the next row: true when a row is available, false when done.
  [[nodiscard]] Result<bool> step();
  // Steps until done and returns the number of rows the statement changed.
  [[nodiscard]] Result<std::int64_t> execute();
  // Back to before the first step, every parameter unbound: the statement can run again, and
  // holds no transaction of the connection open meanwhile.
  void reset();

  // Column readers for the current row. The strict forms fail on NULL or another storage
  // type; the optional forms accept NULL; the lenient forms turn anything unreadable into
  // absent.
  [[nodiscard]] Result<std::string> text(int column) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_text(int column) const;
  [[nodiscard]] std::optional<std::string> lenient_text(int column) const;
  // The optional form without a copy: the view is valid only until the statement steps, resets
  // or is destroyed, so a caller that keeps the text copies it first (a reader that keeps each
  // distinct text of a column once looks at it this way).
  [[nodiscard]] Result<std::optional<std::string_view>> optional_text_view(int column) const;
  [[nodiscard]] Result<std::int64_t> integer(int column) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(int column) const;
  [[nodiscard]] std::optional<std::int64_t> lenient_integer(int column) const;
  // An integer column read as a flag: any non-zero value is true.
  [[nodiscard]] Result<bool> flag(int column) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  [[nodiscard]] AppError last_error() const;
  [[nodiscard]] AppError column_type_error(int column, std::string_view wanted) const;

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Maps every remaining row; the first row that cannot be mapped fails the whole list. Room
// for `expected_rows` is made at once (a list of thousands of rows grown step by step touches
// twice its memory).
template <typename MapRow>
[[nodiscard]] auto collect_rows(Statement& statement, MapRow map_row, std::size_t expected_rows = 0)
    -> Result<std::vector<typename std::invoke_result_t<MapRow, const Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<MapRow, const Statement&>::value_type> rows;
  rows.reserve(expected_rows);
  while (MQ_TRY(statement.step())) rows.push_back(MQ_TRY(map_row(std::as_const(statement))));
  return rows;
}

// Maps the first row, none when the statement yields no row.
template <typename MapRow>
[[nodiscard]] auto first_row(Statement& statement, MapRow map_row)
    -> Result<std::optional<typename std::invoke_result_t<MapRow, const Statement&>::value_type>> {
  using Row = typename std::invoke_result_t<MapRow, const Statement&>::value_type;
  if (!MQ_TRY(statement.step())) return std::optional<Row>();
  return std::optional<Row>(MQ_TRY(map_row(std::as_const(statement))));
}

}  // namespace mq::storage
