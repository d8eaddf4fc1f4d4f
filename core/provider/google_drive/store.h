#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/factory.h"
#include "core/provider/google_drive/push.h"
#include "core/provider/google_drive/records.h"
#include "core/provider/google_drive/store_state.h"
#include "core/provider/traits.h"

namespace mq::provider::google_drive {

// The store in a folder of the user's Google Drive: one folder path per project key below
// the destination folder, the project's files at their relative paths in it and
// "manifest.json" directly inside. No token is kept in memory: every operation reads the
// credential afresh (refreshing it when due), and a refresh writes the whole credential back.
class GoogleDriveProvider final : public StorageProvider {
 public:
  [[nodiscard]] static GoogleDriveProvider create(GoogleDriveConfig config, std::string connection_id,
                                                  const std::optional<std::string>& destination_path,
                                                  std::optional<std::string> account_name,
                                                  std::shared_ptr<CredentialStore> credentials);

  ProviderCapabilities capabilities() const override;
  VoidResult connect() override;
  VoidResult disconnect() override;
  Result<ConnectionHealth> health_check() override;
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) override;
  VoidResult write_manifest(std::string_view project_key, const model::CloudManifest& manifest) override;
  Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
  Result<std::string> read_listed_resource(std::string_view project_key, std::string_view relative_path,
                                           std::string_view listed_hash) override;
  Result<PushOutcome> push_changes(std::string_view project_key, const std::vector<RemoteChange>& changes) override;
  VoidResult delete_resources(std::string_view project_key, const std::vector<std::string>& relative_paths) override;
  Result<std::vector<std::string>> list_resources(std::string_view project_key) override;
  Result<std::vector<std::string>> discover_workspaces() override;

  // Empties the destination-folder id, the folder ids and the revisions, in that order.
  void clear_caches();
  // Keeps the manifests it parses there, by their file id and head revision.
  void use_manifest_cache(std::shared_ptr<ManifestParseCache> cache) { manifest_cache_ = std::move(cache); }

  [[nodiscard]] const std::string& root_folder_name() const { return state_.root_folder_name; }
  [[nodiscard]] const std::optional<std::string>& account_name() const { return account_name_; }
  [[nodiscard]] bool is_connected() const { return connected_; }
  [[nodiscard]] const DriveStoreState& state() const { return state_; }

 private:
  GoogleDriveProvider(DriveStoreState state, std::optional<std::string> account_name);

  // The refusal of an unconnected store, then the token every data operation starts with.
  [[nodiscard]] Result<std::string> connected_token() const;
  // After a search in the project's folder came back empty: whether that folder, when it came
  // from the cache, is gone (the folder ids are then forgotten, to be resolved again).
  [[nodiscard]] Result<bool> folder_gone(std::string_view token, const std::string& folder, bool was_cached);
  // The project's folder and the file a read of the relative path takes there (NOT_FOUND: none).
  struct ResourceFile {
    std::string folder;
    DriveFile file;
  };
  [[nodiscard]] Result<ResourceFile> find_resource(std::string_view token, std::string_view project_key,
                                                   std::string_view relative_path);

  DriveStoreState state_;
  std::optional<std::string> account_name_;
  bool connected_ = false;
  // Per project key, the manifest revision the last read saw.
  std::map<std::string, ManifestRevision, std::less<>> baselines_;
  std::shared_ptr<ManifestParseCache> manifest_cache_;
};

// The health of the account and, when its id is known, of the destination folder.
[[nodiscard]] ConnectionHealth check_google_drive_health(const GoogleDriveConfig& config, std::string_view token,
                                                         const std::optional<std::string>& root_folder_id);

// The factory's entry for Google Drive connections.
[[nodiscard]] GoogleDriveConstructor google_drive_store_constructor();

}  // namespace mq::provider::google_drive
