#pragma once

#include "core/storage/db.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::storage {

// Per project, what this device knows of the lineage of the project's manifest in its store,
// kept in the key-value table app_metadata: the record (the JSON text of service::LineageRecord
// with the store it belongs to) under "manifest_lineage:{project id}", and the manifest it knows
// (its JSON text, in the form a push writes) under "manifest_known:{project id}", read only when
// needed. Stateless: the caller holds the database lock.
struct ManifestLineageRepository {
  [[nodiscard]] static Result<std::optional<std::string>> find_record(Database& db, std::string_view project_id);
  [[nodiscard]] static VoidResult save_record(Database& db, std::string_view project_id, std::string_view text);
  [[nodiscard]] static Result<std::optional<std::string>> find_known(Database& db, std::string_view project_id);
  [[nodiscard]] static VoidResult save_known(Database& db, std::string_view project_id, std::string_view text);
};

}  // namespace mq::storage
