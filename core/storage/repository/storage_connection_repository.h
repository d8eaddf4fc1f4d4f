#pragma once

#include "core/model/storage_connection.h"
#include "core/storage/db.h"

#include <optional>
#include <string_view>
#include <vector>

namespace mq::storage {

// Statements on storage_connections. Keeps at most one connection active and points the
// projects without a usable connection at the active one. Stateless: the caller holds the
// database lock.
struct StorageConnectionRepository {
  // Every active row, most recently updated first (then most recently created).
  [[nodiscard]] static Result<std::vector<model::StorageConnection>> find_active(Database& db);
  [[nodiscard]] static Result<std::optional<model::StorageConnection>> find_by_id(Database& db, std::string_view id);
  // Oldest first.
  [[nodiscard]] static Result<std::vector<model::StorageConnection>> list_all(Database& db);
  // All or nothing: a failed insert leaves the other connections and the projects as they were.
  [[nodiscard]] static VoidResult create(Database& db, const model::StorageConnection& connection);
  // False when no row has the record's id (the deactivation of the others is then undone too).
  [[nodiscard]] static Result<bool> update(Database& db, const model::StorageConnection& connection);
  [[nodiscard]] static VoidResult save(Database& db, const model::StorageConnection& connection);
};

}  // namespace mq::storage
