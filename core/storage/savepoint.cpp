#include "core/storage/savepoint.h"

#include <utility>

namespace mq::storage {

Result<Savepoint> Savepoint::begin(Database& db, std::string_view name) {
  Savepoint savepoint(db, std::string(name));
  auto started = db.execute_batch("SAVEPOINT " + savepoint.name_);
  if (!started) {
    savepoint.db_ = nullptr;
    return fail(std::move(started).error());
  }
  return savepoint;
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)) {}

VoidResult Savepoint::commit() {
  MQ_TRY_VOID(db_->execute_batch("RELEASE " + name_));
  db_ = nullptr;
  return {};
}

Savepoint::~Savepoint() {
  if (db_ == nullptr) return;
  // Undo and close; failures here leave nothing better to do than what SQLite already did.
  (void)db_->execute_batch("ROLLBACK TO " + name_);
  (void)db_->execute_batch("RELEASE " + name_);
}

}  // namespace mq::storage
