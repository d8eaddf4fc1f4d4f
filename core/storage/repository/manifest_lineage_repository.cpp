#include "core/storage/repository/manifest_lineage_repository.h"

#include "core/storage/repository/app_metadata_repository.h"

#include <fmt/format.h>

namespace mq::storage {
namespace {

std::string record_key(std::string_view project_id) {
  return fmt::format("manifest_lineage:{}", project_id);
}

std::string known_key(std::string_view project_id) {
  return fmt::format("manifest_known:{}", project_id);
}

}  // namespace

Result<std::optional<std::string>> ManifestLineageRepository::find_record(Database& db, std::string_view project_id) {
  return AppMetadataRepository::get_value(db, record_key(project_id));
}

VoidResult ManifestLineageRepository::save_record(Database& db, std::string_view project_id, std::string_view text) {
  return AppMetadataRepository::set_value(db, record_key(project_id), text);
}

Result<std::optional<std::string>> ManifestLineageRepository::find_known(Database& db, std::string_view project_id) {
  return AppMetadataRepository::get_value(db, known_key(project_id));
}

VoidResult ManifestLineageRepository::save_known(Database& db, std::string_view project_id, std::string_view text) {
  return AppMetadataRepository::set_value(db, known_key(project_id), text);
}

}  // namespace mq::storage
