#pragma once

#include "core/storage/db.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::storage {

// Per project, the identity of the store its file states were recorded against, kept in the
// key-value table app_metadata under "store_binding:{project id}". Stateless: the caller holds
// the database lock.
struct StoreBindingRepository {
  [[nodiscard]] static Result<std::optional<std::string>> find(Database& db, std::string_view project_id);
  [[nodiscard]] static VoidResult save(Database& db, std::string_view project_id, std::string_view identity);
};

}  // namespace mq::storage
