/*
 * Builds the store object for a saved connection, choosing by its provider type. The three remote
 * types go through a table of constructors that the caller passes in, paired with their own part
 * of the client settings, while the local folder type falls back to a built-in store when the
 * table has no entry for it. The connection's fields, the credential store and the manifest cache
 * travel together in one argument bundle.
 */
#include "core/provider/factory.h"

#include <fmt/format.h>

#include "core/provider/dropbox/store.h"
#include "core/provider/github/store.h"
#include "core/provider/google_drive/store.h"
#include "core/provider/icloud_drive/store.h"

namespace mq::provider {
namespace {

AppError missing_constructor(model::ProviderType type) {
  return AppError::internal(fmt::format("No store is registered for provider type '{}'", model::to_string(type)));
}

// A template because each remote store takes a settings type of its own. The test comes first
// because calling an empty std::function throws, and callers expect a Result.
template <typename Constructor, typename Settings>
Result<std::unique_ptr<StorageProvider>> build_with(const Constructor& constructor, const Settings& settings,
                                                    StoreArguments arguments,
                                                    const model::StorageConnection& connection) {
  if (!constructor) return fail(missing_constructor(connection.provider_type));
  return constructor(settings, std::move(arguments));
}

}  // namespace

StoreConstructors registered_store_constructors() {
  // The local folder entry stays empty here, which makes the factory use its built-in store.
  StoreConstructors constructors;
  constructors.github = github::github_store_constructor();
  constructors.google_drive = google_drive::google_drive_store_constructor();
  constructors.dropbox = &dropbox::make_dropbox_store;
  return constructors;
}

Result<std::unique_ptr<StorageProvider>> build_storage_provider(
    const StoreConstructors& constructors, const ClientSettings& settings,
    const std::shared_ptr<CredentialStore>& credentials, const model::StorageConnection& connection,
    const std::shared_ptr<ManifestParseCache>& manifest_cache) {
  using model::ProviderType;
  // Each case below returns, so the bundle is moved from at most once.
  StoreArguments arguments{connection.id, connection.destination_path, connection.account_name, credentials,
                           manifest_cache};
  switch (connection.provider_type) {
    case ProviderType::GitHub:
      return build_with(constructors.github, settings.github, std::move(arguments), connection);
    case ProviderType::GoogleDrive:
      return build_with(constructors.google_drive, settings.google_drive, std::move(arguments), connection);
    case ProviderType::Dropbox:
      return build_with(constructors.dropbox, settings.dropbox, std::move(arguments), connection);
    case ProviderType::ICloudDrive:
      if (constructors.local_folder) {
        return constructors.local_folder(std::move(arguments));
      }
      // The account name is not used by this store.
      if (!connection.destination_path) {
        return std::make_unique<ICloudDriveProvider>(ICloudDriveProvider::with_default_container(connection.id));
      }
      return std::make_unique<ICloudDriveProvider>(ICloudDriveProvider::create(
          connection.id, *connection.destination_path, util::system_file_ops(), manifest_cache));
  }
  // Reached only when the provider type has no case above.
  return fail(missing_constructor(connection.provider_type));
}

}  // namespace mq::provider
