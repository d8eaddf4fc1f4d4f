#pragma once

#include "core/domain/shortcut.h"
#include "core/storage/db.h"

#include <vector>

namespace mq::storage {

// The stored shortcut bindings, one per action. Stateless: the caller holds the database lock.
struct ShortcutRepository {
  // An action that already has a binding keeps its id and created_at.
  [[nodiscard]] static VoidResult upsert(Database& db, const domain::ShortcutSettingRow& row);
  // Ordered by action id.
  [[nodiscard]] static Result<std::vector<domain::ShortcutSettingRow>> list_all(Database& db);
};

}  // namespace mq::storage
