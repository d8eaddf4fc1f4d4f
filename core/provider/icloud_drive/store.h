#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/traits.h"
#include "core/util/file_ops.h"

namespace mq::provider {

enum class ICloudAvailability { Available, NotEnabled, Unsupported };

[[nodiscard]] std::optional<std::filesystem::path> icloud_home_dir();
[[nodiscard]] std::optional<std::filesystem::path> icloud_drive_documents_dir();
[[nodiscard]] std::optional<std::filesystem::path> default_icloud_container();

[[nodiscard]] AppError icloud_unavailable_error(ICloudAvailability availability);

// Refuses a candidate that is, or would be once created, outside the container root, also
// through symbolic links: an existing candidate is compared in its canonical form, and one
// that does not exist yet by the canonical form of its nearest existing ancestor.
[[nodiscard]] VoidResult ensure_within_icloud_container(const std::filesystem::path& root,
                                                        const std::filesystem::path& candidate);
[[nodiscard]] Result<std::filesystem::path> icloud_project_dir(const std::filesystem::path& root,
                                                               std::string_view project_key);
[[nodiscard]] Result<std::filesystem::path> resolve_icloud_path(const std::filesystem::path& root,
                                                                std::string_view project_key,
                                                                std::string_view relative_path);

[[nodiscard]] Result<std::optional<model::CloudManifest>> read_icloud_manifest(const std::filesystem::path& root,
                                                                               std::string_view project_key);
[[nodiscard]] Result<std::string> read_icloud_resource(const std::filesystem::path& root, std::string_view project_key,
                                                       std::string_view relative_path);
// Atomic, durable replacement through an owner-only temporary file beside the target.
[[nodiscard]] VoidResult icloud_write_file(const std::filesystem::path& target, std::string_view bytes,
                                           util::FileOps& ops = util::system_file_ops());
[[nodiscard]] Result<PushOutcome> icloud_apply_changes(const std::filesystem::path& root, std::string_view project_key,
                                                       const std::vector<RemoteChange>& changes);
[[nodiscard]] VoidResult icloud_write_manifest(const std::filesystem::path& root, std::string_view project_key,
                                               const model::CloudManifest& manifest);
[[nodiscard]] VoidResult icloud_delete_project_resources(const std::filesystem::path& root,
                                                         std::string_view project_key,
                                                         const std::vector<std::string>& relative_paths);
// Sorted, without duplicates; never fails.
[[nodiscard]] std::vector<std::string> discover_icloud_workspaces(const std::filesystem::path& root);

// The store over the iCloud Drive container. On Linux the default container does not exist;
// a store over a connection's own folder works as a plain local-folder store.
class ICloudDriveProvider final : public StorageProvider {
 public:
  // Available when the root exists and is a folder, else NotEnabled.
  [[nodiscard]] static ICloudDriveProvider create(std::string connection_id, std::filesystem::path container_root);
  // Always Unsupported on this platform.
  [[nodiscard]] static ICloudDriveProvider with_default_container(std::string connection_id);

  [[nodiscard]] const std::filesystem::path& container_root() const { return container_root_; }
  [[nodiscard]] ICloudAvailability availability() const { return availability_; }

  ProviderCapabilities capabilities() const override;
  VoidResult connect() override;
  VoidResult disconnect() override;
  Result<ConnectionHealth> health_check() override;
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) override;
  VoidResult write_manifest(std::string_view project_key, const model::CloudManifest& manifest) override;
  Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
  Result<PushOutcome> push_changes(std::string_view project_key, const std::vector<RemoteChange>& changes) override;
  VoidResult delete_resources(std::string_view project_key, const std::vector<std::string>& relative_paths) override;
  Result<std::vector<std::string>> discover_workspaces() override;

 private:
  ICloudDriveProvider(std::filesystem::path container_root, std::string connection_id, ICloudAvailability availability)
      : container_root_(std::move(container_root)),
        connection_id_(std::move(connection_id)),
        availability_(availability) {}

  [[nodiscard]] VoidResult require_connected() const;

  std::filesystem::path container_root_;
  std::string connection_id_;
  bool connected_ = false;
  ICloudAvailability availability_;
};

}  // namespace mq::provider
