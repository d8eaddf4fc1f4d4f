#include "support/test_database.h"

#include <stdexcept>

namespace mq::testing {

namespace {

storage::Database open_migrated(const TempDir& dir) {
  auto database = storage::Database::open_connection(dir.path() / "marrowquill.db");
  if (!database) throw std::runtime_error(database.error().to_debug_text());
  auto applied = database->run_migrations();
  if (!applied) throw std::runtime_error(applied.error().to_debug_text());
  return std::move(*database);
}

}  // namespace

TestDatabase::TestDatabase() : database_(open_migrated(dir_)) {}

std::string TestDatabase::add_project(std::string_view id, std::string_view created_at) {
  auto inserted = database_.execute(
      "INSERT INTO projects (id, local_path, sync_policy, created_at, updated_at) VALUES (?1, ?2, 'manual', ?3, ?3)",
      id, std::string("/tmp/project-") + std::string(id), created_at);
  if (!inserted) throw std::runtime_error(inserted.error().to_debug_text());
  return std::string(id);
}

void TestDatabase::exec(std::string_view sql) {
  auto done = database_.execute_batch(sql);
  if (!done) throw std::runtime_error(done.error().to_debug_text());
}

std::string TestDatabase::query_text(std::string_view sql) {
  auto statement = database_.prepare(sql);
  if (!statement) throw std::runtime_error(statement.error().to_debug_text());
  auto has_row = statement->step();
  if (!has_row || !*has_row) throw std::runtime_error("query yielded no row");
  if (auto text = statement->lenient_text(0)) return *text;
  if (auto number = statement->lenient_integer(0)) return std::to_string(*number);
  return "NULL";
}

}  // namespace mq::testing
