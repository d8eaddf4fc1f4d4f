#pragma once

#include "core/model/cloud_manifest.h"
#include "core/model/pending_change.h"
#include "core/model/project.h"
#include "core/service/core_service_container.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::testing {

// One registered project with a bound folder in a scratch database file, and the rows the
// sync engine reads, written through the real repositories.
class SyncProject {
 public:
  static constexpr std::string_view kProjectId = "11111111-1111-4111-8111-111111111111";
  static constexpr std::string_view kDeviceId = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

  SyncProject();

  [[nodiscard]] service::CoreServiceContainer& container() { return *container_; }
  [[nodiscard]] const model::Project& project() const { return project_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // Writes a file under the project folder; returns the hash of its bytes.
  std::string write(std::string_view relative_path, std::string_view content) const;
  void add_file_state(std::string_view relative_path, std::optional<std::string> local_hash,
                      std::optional<std::string> base_hash, std::optional<std::string> remote_version = std::nullopt);
  void add_pending(std::string_view relative_path, model::ChangeType type,
                   std::optional<std::string> content_hash = std::nullopt);
  void add_tracked(std::string_view relative_path);
  // Runs a statement that must succeed.
  void exec(std::string_view sql);
  // The single value of a query, as text ("NULL" for NULL).
  [[nodiscard]] std::string query_text(std::string_view sql);

  // A manifest listing (path, hash) pairs, each with the given size.
  [[nodiscard]] static model::CloudManifest manifest(const std::vector<std::pair<std::string, std::string>>& resources);

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::optional<service::CoreServiceContainer> container_;
  model::Project project_;
};

}  // namespace mq::testing
