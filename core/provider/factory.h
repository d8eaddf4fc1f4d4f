#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/model/storage_connection.h"
#include "core/provider/client_config.h"
#include "core/provider/keyring.h"
#include "core/provider/manifest_cache.h"
#include "core/provider/traits.h"

namespace mq::provider {

// What a remote store's constructor is handed: the connection's fields and the shared
// credential store. Constructors do no input or output and cannot fail.
struct StoreArguments {
  std::string connection_id;
  std::optional<std::string> destination_path;
  std::optional<std::string> account_name;
  std::shared_ptr<CredentialStore> credentials;
  // The container's parsed manifests; none: every read parses.
  std::shared_ptr<ManifestParseCache> manifest_cache = nullptr;
};

using GitHubConstructor = std::function<std::unique_ptr<StorageProvider>(GitHubClient, StoreArguments)>;
using GoogleDriveConstructor = std::function<std::unique_ptr<StorageProvider>(GoogleDriveConfig, StoreArguments)>;
using DropboxConstructor = std::function<std::unique_ptr<StorageProvider>(DropboxConfig, StoreArguments)>;
using LocalFolderConstructor = std::function<std::unique_ptr<StorageProvider>(StoreArguments)>;

// The constructors of the remote stores, one entry per provider type that has its own module.
struct StoreConstructors {
  GitHubConstructor github;
  GoogleDriveConstructor google_drive;
  DropboxConstructor dropbox;
  // The local-folder store is built in; a test sets this to watch the store's file calls.
  LocalFolderConstructor local_folder;
};

// The table the application's container is built with. Each remote store's module adds its
// own entry here, so adding a store never touches the factory itself.
[[nodiscard]] StoreConstructors registered_store_constructors();

// Builds the store of a connection by its provider type; the new store is not connected.
// A type whose constructor is not registered fails with INTERNAL_ERROR. The store keeps the
// manifests it parses in the cache given, if any.
[[nodiscard]] Result<std::unique_ptr<StorageProvider>> build_storage_provider(
    const StoreConstructors& constructors, const ClientSettings& settings,
    const std::shared_ptr<CredentialStore>& credentials, const model::StorageConnection& connection,
    const std::shared_ptr<ManifestParseCache>& manifest_cache = nullptr);

}  // namespace mq::provider
