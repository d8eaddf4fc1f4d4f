/*
 * Stops a sync or push from treating a store that lost a project as a new, empty one.
 * refuse_lost_store needs two signs, nothing left in the store and a synchronised base on this
 * device, and fails when both hold. manifest_for_push_to_project_store runs that check before it
 * hands a manifest made from a listing to its caller.
 */
#include "core/service/sync/store_loss.h"

#include "core/logging/logger.h"
#include "core/service/sync/listing_manifest.h"
#include "core/service/sync/store_binding.h"
#include "core/service/sync/sync_planning.h"
#include "core/storage/repository/file_state_repository.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::service {

bool store_holds_nothing_of(const std::optional<model::CloudManifest>& read, const model::CloudManifest& listed) {
  // Both are needed: files without a manifest can still be planned on, and a manifest that lists
  // no files shows the store still knows the project.
  return !read && listed.tracked_resources.empty();
}

Result<bool> synced_with_current_store(storage::Database& db, const model::Project& project) {
  // Comes before the read, so that bases recorded against another store are gone and cannot count
  // as proof for this one.
  MQ_TRY(bind_file_states_to_store(db, project));
  const auto states = MQ_TRY(storage::FileStateRepository::list_sync_columns_for_project(db, project.id));
  return std::ranges::any_of(states.rows, [](const auto& state) { return state.base_hash.has_value(); });
}

AppError store_lost_project_error(std::string_view display_name) {
  return AppError(
      ErrorCode::ProviderError,
      fmt::format("The store holds nothing of '{}' any more, though this device synchronised it there: its manifest "
                  "and every file are gone. Nothing was uploaded, downloaded or deleted. If the disk of the storage "
                  "folder is not mounted, or the folder, repository or cloud folder was moved, emptied or replaced, "
                  "bring it back and sync again. If it was emptied on purpose, start the project afresh there: "
                  "remove the project from Marrowquill (its files stay untouched) and track its folder again; its "
                  "next sync uploads this device's files.",
                  display_name));
}

VoidResult refuse_lost_store(CoreServiceContainer& container, const model::Project& project,
                             const std::optional<model::CloudManifest>& read, const model::CloudManifest& listed) {
  if (!store_holds_nothing_of(read, listed)) return {};
  const bool synced =
      MQ_TRY(container.with_database([&](storage::Database& db) { return synced_with_current_store(db, project); }));
  // A project with no base here, such as a new one facing an empty store, is let through to its
  // first upload.
  if (!synced) return {};
  logging::logger("marrowquill_core::service::store_loss")
      .warn("The store holds neither a manifest nor any file of '{}', which this device synchronised with it: refused",
            project.id);
  return fail(store_lost_project_error(project.display_name()));
}

Result<model::CloudManifest> manifest_for_push_to_project_store(CoreServiceContainer& container,
                                                                provider::StorageProvider& store,
                                                                const model::Project& project) {
  bool from_listing = false;
  auto manifest = MQ_TRY(manifest_for_push(store, project_store_key(project), project.display_name(),
                                           container.config().device_id, &from_listing));
  // A manifest read from the store is proof enough that the project is still there. One made from
  // the listing goes in as the listed side, with nullopt for the manifest that was not found.
  if (from_listing) MQ_TRY_VOID(refuse_lost_store(container, project, std::nullopt, manifest));
  return manifest;
}

}  // namespace mq::service
