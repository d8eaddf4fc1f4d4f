#pragma once

#include "core/model/result.h"
#include "core/model/sync_activity.h"
#include "core/service/project_sync_guard.h"
#include "core/storage/db.h"
#include "core/util/poisoning_mutex.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace mq::service {

// What the container needs from the application configuration.
struct CoreServiceConfig {
  std::filesystem::path database_path;
  std::string device_id;
};

// The core's shared state. Copies are cheap and share everything: the one database
// connection behind its lock and the set of syncing projects behind its own.
class CoreServiceContainer {
 public:
  // Opens and migrates the database, then makes sure this machine has a device row.
  [[nodiscard]] static Result<CoreServiceContainer> create(const CoreServiceConfig& config);

  // Runs the operation on the locked connection. Once an earlier holder failed while holding
  // the lock, nothing runs and INTERNAL_ERROR "Failed to acquire database lock" comes back.
  // The lock is not re-entrant: never call this from inside an operation.
  template <typename Operation>
  auto with_database(Operation&& operation) -> std::invoke_result_t<Operation, storage::Database&> {
    auto locked = database_->lock();
    if (!locked) return fail(model::database_lock_error());
    return std::forward<Operation>(operation)(**locked);
  }

  // A guard for the project, or none when it is already syncing (ids compared as exact text)
  // or the set's lock is poisoned.
  [[nodiscard]] std::optional<ProjectSyncGuard> try_begin_project_sync(std::string_view project_id);

  // Logs one event: builds the row (a blank summary or malformed project id fails before the
  // database is touched), then inserts it under the database lock. Callers treat the log as
  // best effort; the result tells them what happened.
  [[nodiscard]] Result<model::SyncActivity> record_sync_activity(std::optional<std::string> project_id,
                                                                 model::SyncActivityStatus status,
                                                                 std::string_view summary,
                                                                 std::optional<std::string> details_json);

  // The set shared with every guard (tests look inside it).
  [[nodiscard]] const std::shared_ptr<SyncingProjects>& syncing_projects() const { return syncing_projects_; }

 private:
  explicit CoreServiceContainer(storage::Database database);

  std::shared_ptr<util::PoisoningMutex<storage::Database>> database_;
  std::shared_ptr<SyncingProjects> syncing_projects_;
};

}  // namespace mq::service
