#pragma once

#include "core/model/user_settings.h"
#include "core/storage/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::storage {

// The key-value table app_metadata. Stateless: the caller holds the database lock.
struct AppMetadataRepository {
  [[nodiscard]] static Result<std::optional<std::string>> get_value(Database& db, std::string_view key);
  // Adds the key, or replaces its value.
  [[nodiscard]] static VoidResult set_value(Database& db, std::string_view key, std::string_view value);
  // Drops the key, if it is there.
  [[nodiscard]] static VoidResult remove_value(Database& db, std::string_view key);
  // The completed onboarding version. An installation that predates the key but already has a
  // project or a storage connection counts as onboarded at version 1 (and that is stored).
  [[nodiscard]] static Result<std::uint32_t> get_onboarding_version(Database& db);
  [[nodiscard]] static VoidResult set_onboarding_version(Database& db, std::uint32_t version);
  // Missing or unreadable settings give the defaults (the stored text is left as it is).
  [[nodiscard]] static Result<model::UserSettings> load_user_settings(Database& db);
  [[nodiscard]] static VoidResult save_user_settings(Database& db, const model::UserSettings& settings);
};

}  // namespace mq::storage
