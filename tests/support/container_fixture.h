#pragma once

#include "core/model/notification.h"
#include "core/model/pending_change.h"
#include "core/model/project.h"
#include "core/service/core_service_container.h"
#include "support/temp_dir.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::testing {

// A container over a fresh database file in a scratch folder, with helpers that write the
// rows the container's summaries read.
class ContainerFixture {
 public:
  ContainerFixture();

  [[nodiscard]] service::CoreServiceContainer& container() { return container_; }
  [[nodiscard]] const TempDir& dir() const { return dir_; }
  [[nodiscard]] std::filesystem::path database_path() const { return dir_.path() / "marrowquill.db"; }

  struct ProjectRow {
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> local_path = std::nullopt;
    std::optional<std::string> canonical_identity = std::nullopt;
    std::optional<util::Timestamp> paused_until = std::nullopt;
    bool sync_enabled = true;
    model::SyncPolicy sync_policy = model::SyncPolicy::manual();
  };
  // Inserts a project; each one is created a second after the previous, so listing order is
  // insertion order. Returns its id.
  std::string add_project(const ProjectRow& row);

  // Inserts a pending change for the path with the given status, detected at the time.
  void add_pending(std::string_view project_id, std::string_view path,
                   model::PendingChangeStatus status = model::PendingChangeStatus::Pending,
                   std::optional<util::Timestamp> detected_at = std::nullopt);

  // Inserts a file state with the three values that decide a conflict.
  void add_file_state(std::string_view project_id, std::string_view path, std::optional<std::string> local_hash,
                      std::optional<std::string> base_hash, std::optional<std::string> remote_version);

  // Runs a statement that must succeed.
  void exec(std::string_view sql);

  // Leaves the database lock poisoned: a holder fails while holding it.
  void poison_database_lock();

 private:
  TempDir dir_;
  service::CoreServiceContainer container_;
  int projects_added_ = 0;
};

// The notices the container's in-memory sink kept, oldest first (fails the test when the
// container holds another sink).
[[nodiscard]] std::vector<model::Notification> kept_notices(service::CoreServiceContainer& container);

// A SHA-256 text made of one repeated hexadecimal digit.
[[nodiscard]] std::string hash_of(char digit);

}  // namespace mq::testing
