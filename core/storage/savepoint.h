#pragma once

#include "core/result.h"
#include "core/storage/db.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace mq::storage {

// Makes several statements one unit: either commit() keeps all of them, or leaving the scope
// without it undoes every one. Savepoints nest, so this works inside or outside a transaction.
class Savepoint {
 public:
  // The name is program text, never user input.
  [[nodiscard]] static Result<Savepoint> begin(Database& db, std::string_view name);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  [[nodiscard]] VoidResult commit();

 private:
  Savepoint(Database& db, std::string name) : db_(&db), name_(std::move(name)) {}

  Database* db_;
  std::string name_;
};

// Runs the statements of `body` as one commit: a step that writes a row per file (10,000 in a
// first sync) then costs one commit instead of one each. What the body wrote before an error
// stays written, as it would with a commit per statement, and the body's result is returned;
// a commit that fails undoes the body's writes and is the error. Without a unit (SAVEPOINT
// refused) the body runs as before, a commit per statement. The name is program text.
template <typename Body>
auto in_one_commit(Database& db, std::string_view name, Body&& body) -> std::invoke_result_t<Body&> {
  auto unit = Savepoint::begin(db, name);
  auto result = body();
  if (!unit) return result;
  auto committed = unit->commit();
  if (!committed && result) return fail(std::move(committed).error());
  return result;
}

}  // namespace mq::storage
