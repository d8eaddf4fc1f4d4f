#pragma once

#include "core/storage/db.h"
#include "support/temp_dir.h"

#include <string>
#include <string_view>

namespace mq::testing {

// The project id the storage tests give their bare project row.
inline constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";

// A fully migrated database file in its own scratch folder.
class TestDatabase {
 public:
  TestDatabase();

  [[nodiscard]] storage::Database& db() { return database_; }
  [[nodiscard]] const TempDir& dir() const { return dir_; }

  // A bare project row (raw SQL), for tests of the child tables; returns its id.
  std::string add_project(std::string_view id, std::string_view created_at = "2026-01-01T00:00:00+00:00");
  // Runs a statement that must succeed (fixtures, tampering with stored values).
  void exec(std::string_view sql);
  // The single value of a query, as text ("NULL" for NULL).
  [[nodiscard]] std::string query_text(std::string_view sql);

 private:
  TempDir dir_;
  storage::Database database_;
};

}  // namespace mq::testing
