#pragma once

#include "core/model/device.h"
#include "core/storage/db.h"

#include <optional>
#include <string_view>
#include <vector>

namespace mq::storage {

// Statements on devices. Stateless: the caller holds the database lock.
struct DeviceRepository {
  // Inserts, or updates everything but the stored created_at.
  [[nodiscard]] static VoidResult upsert(Database& db, const model::Device& device);
  [[nodiscard]] static Result<std::optional<model::Device>> find_by_id(Database& db, std::string_view id);
  // Most recently active first.
  [[nodiscard]] static Result<std::vector<model::Device>> list_all(Database& db);
};

}  // namespace mq::storage
