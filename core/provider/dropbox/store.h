#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/client_config.h"
#include "core/provider/dropbox/push.h"
#include "core/provider/factory.h"
#include "core/provider/keyring.h"
#include "core/provider/traits.h"

namespace mq::provider::dropbox {

// The store in a Dropbox folder: one folder per project under "{root}/projects/". It keeps no
// token in memory; every operation reads the credential entry afresh.
class DropboxProvider final : public StorageProvider {
 public:
  [[nodiscard]] static DropboxProvider create(DropboxConfig config, std::string connection_id,
                                              const std::optional<std::string>& destination_path,
                                              std::optional<std::string> account_name,
                                              std::shared_ptr<CredentialStore> credential_store);

  [[nodiscard]] ProviderCapabilities capabilities() const override;
  [[nodiscard]] VoidResult connect() override;
  [[nodiscard]] VoidResult disconnect() override;
  [[nodiscard]] Result<ConnectionHealth> health_check() override;
  // The service compares paths without regard to letter case.
  [[nodiscard]] bool folds_name_case() override { return true; }
  [[nodiscard]] Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) override;
  [[nodiscard]] VoidResult write_manifest(std::string_view project_key, const model::CloudManifest& manifest) override;
  [[nodiscard]] Result<std::string> read_resource(std::string_view project_key,
                                                  std::string_view relative_path) override;
  [[nodiscard]] Result<PushOutcome> push_changes(std::string_view project_key,
                                                 const std::vector<RemoteChange>& changes) override;
  [[nodiscard]] VoidResult delete_resources(std::string_view project_key,
                                            const std::vector<std::string>& relative_paths) override;
  [[nodiscard]] Result<std::vector<std::string>> list_resources(std::string_view project_key) override;

  [[nodiscard]] const std::string& root_path() const { return root_path_; }
  [[nodiscard]] const std::optional<std::string>& account_name() const { return account_name_; }
  [[nodiscard]] bool is_connected() const { return connected_; }
  [[nodiscard]] RevisionCache& revision_cache() const { return *revision_cache_; }
  // Keeps the manifests it parses there, by their revision.
  void use_manifest_cache(std::shared_ptr<ManifestParseCache> cache) { manifest_cache_ = std::move(cache); }

 private:
  DropboxProvider() = default;
  // Not connected: PROVIDER_ERROR; otherwise the token to send.
  [[nodiscard]] Result<std::string> connected_token() const;
  [[nodiscard]] Result<std::string> access_token() const;
  [[nodiscard]] Result<std::string> refresh() const;
  [[nodiscard]] ConnectionHealth probe(std::string_view token) const;

  DropboxConfig config_;
  std::string connection_id_;
  std::string root_path_;
  std::optional<std::string> account_name_;
  std::shared_ptr<CredentialStore> credential_store_;
  std::shared_ptr<RevisionCache> revision_cache_;
  // Per project key, the manifest revision the last read saw.
  std::map<std::string, ManifestRevision, std::less<>> baselines_;
  std::shared_ptr<ManifestParseCache> manifest_cache_;
  bool connected_ = false;
};

// The constructor the store factory is given for Dropbox connections.
[[nodiscard]] std::unique_ptr<StorageProvider> make_dropbox_store(DropboxConfig config, StoreArguments arguments);

}  // namespace mq::provider::dropbox
