#pragma once

#include "core/model/result.h"
#include "core/storage/db.h"

#include <string>
#include <string_view>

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

}  // namespace mq::storage
