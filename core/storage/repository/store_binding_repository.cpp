/*
 * Stores one identity text per project through AppMetadataRepository. find and save both build
 * their key in binding_key, so they cannot drift apart; with another prefix, entries already
 * stored would no longer be found.
 */
#include "core/storage/repository/store_binding_repository.h"

#include "core/storage/repository/app_metadata_repository.h"

#include <fmt/format.h>

namespace mq::storage {
namespace {

std::string binding_key(std::string_view project_id) {
  return fmt::format("store_binding:{}", project_id);
}

}  // namespace

Result<std::optional<std::string>> StoreBindingRepository::find(Database& db, std::string_view project_id) {
  return AppMetadataRepository::get_value(db, binding_key(project_id));
}

VoidResult StoreBindingRepository::save(Database& db, std::string_view project_id, std::string_view identity) {
  return AppMetadataRepository::set_value(db, binding_key(project_id), identity);
}

}  // namespace mq::storage
