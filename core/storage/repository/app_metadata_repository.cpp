#include "core/storage/repository/app_metadata_repository.h"

#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/row_values.h"

#include <limits>

namespace mq::storage {

namespace {

constexpr std::string_view kOnboardingVersionKey = "onboarding_version";
constexpr std::string_view kUserSettingsKey = "user_settings";

// A failing list counts as empty: the question is only whether anything is set up.
bool has_existing_setup(Database& db) {
  auto projects = ProjectRepository::list_all(db);
  if (projects && !projects->empty()) return true;
  auto connections = StorageConnectionRepository::list_all(db);
  return connections && !connections->empty();
}

std::uint32_t stored_version(std::string_view text) {
  const auto value = parse_unsigned_decimal(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

Result<std::optional<std::string>> AppMetadataRepository::get_value(Database& db, std::string_view key) {
  auto statement = MQ_TRY(db.prepare("SELECT value FROM app_metadata WHERE key = ?1"));
  MQ_TRY_VOID(statement.bind_all(key));
  if (!MQ_TRY(statement.step())) return std::optional<std::string>();
  return std::optional<std::string>(MQ_TRY(statement.text(0)));
}

VoidResult AppMetadataRepository::set_value(Database& db, std::string_view key, std::string_view value) {
  MQ_TRY(
      db.execute("INSERT INTO app_metadata (key, value) VALUES (?1, ?2)\n"
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 key, value));
  return {};
}

VoidResult AppMetadataRepository::remove_value(Database& db, std::string_view key) {
  MQ_TRY(db.execute("DELETE FROM app_metadata WHERE key = ?1", key));
  return {};
}

Result<std::uint32_t> AppMetadataRepository::get_onboarding_version(Database& db) {
  const auto stored = MQ_TRY(get_value(db, kOnboardingVersionKey));
  if (stored) return stored_version(*stored);
  if (!has_existing_setup(db)) return 0u;
  MQ_TRY_VOID(set_onboarding_version(db, 1));
  return 1u;
}

VoidResult AppMetadataRepository::set_onboarding_version(Database& db, std::uint32_t version) {
  return set_value(db, kOnboardingVersionKey, std::to_string(version));
}

Result<model::UserSettings> AppMetadataRepository::load_user_settings(Database& db) {
  const auto stored = MQ_TRY(get_value(db, kUserSettingsKey));
  if (!stored) return model::UserSettings::defaults();
  auto settings = model::UserSettings::from_json(*stored);
  if (!settings) return model::UserSettings::defaults();
  return *settings;
}

VoidResult AppMetadataRepository::save_user_settings(Database& db, const model::UserSettings& settings) {
  return set_value(db, kUserSettingsKey, settings.serialize());
}

}  // namespace mq::storage
