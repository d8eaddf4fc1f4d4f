#pragma once

#include "core/model/cloud_manifest.h"
#include "core/model/project.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/storage/db.h"

#include <optional>
#include <string_view>

namespace mq::service {

// A store that holds neither a manifest nor any file of a project this device has synchronised
// with it has not been emptied by any device: no push removes a manifest. Its folder went and an
// empty one stands in its place (a disk that is not mounted leaves its empty mount point), or the
// folder or repository was emptied or replaced. Planned as an empty store, every file would be
// uploaded into the stand-in and its base moved on; once the real store is back, its manifest
// still names the older versions, and the next pass would write them over the user's edits and
// delete the files made meanwhile. Such a store is refused instead, until it is back or the user
// starts the project afresh against it.

// Whether the store's answer (none: it holds no manifest for the project, `listed` the manifest
// made of the files it holds) says the project is gone from it altogether.
[[nodiscard]] bool store_holds_nothing_of(const std::optional<model::CloudManifest>& read,
                                          const model::CloudManifest& listed);

// Under the database lock: whether the project has a synchronised base on this device recorded
// against the store it points at now. File states of another store are dropped first, as every
// planner drops them.
[[nodiscard]] Result<bool> synced_with_current_store(storage::Database& db, const model::Project& project);

// The refusal, in the user's words, with the two ways on: bring the store back, or start the
// project afresh against it when it was emptied on purpose.
[[nodiscard]] AppError store_lost_project_error(std::string_view display_name);

// Fails with the refusal when the project's own store answered as `store_holds_nothing_of` reads
// it while this device synchronised the project with that store. Takes the database lock.
[[nodiscard]] VoidResult refuse_lost_store(CoreServiceContainer& container, const model::Project& project,
                                           const std::optional<model::CloudManifest>& read,
                                           const model::CloudManifest& listed);

// The manifest a push outside the sync pass builds on (as manifest_for_push) when it writes to
// the project's own store, which is connected: refused when that store lost the project.
[[nodiscard]] Result<model::CloudManifest> manifest_for_push_to_project_store(CoreServiceContainer& container,
                                                                              provider::StorageProvider& store,
                                                                              const model::Project& project);

}  // namespace mq::service
