#include "core/provider/factory.h"

#include <fmt/format.h>

#include "core/provider/icloud_drive/icloud_drive_provider.h"

namespace mq::provider {
namespace {

StoreArguments arguments_of(const ProviderContext& context, const model::StorageConnection& connection) {
  return {connection.id, connection.destination_path, connection.account_name, context.credentials};
}

AppError missing_constructor(model::ProviderType type) {
  return AppError::internal(fmt::format("No store is registered for provider type '{}'", model::to_string(type)));
}

template <typename Constructor, typename Settings>
Result<std::unique_ptr<StorageProvider>> build_with(const Constructor& constructor, const Settings& settings,
                                                    const ProviderContext& context,
                                                    const model::StorageConnection& connection) {
  if (!constructor) return fail(missing_constructor(connection.provider_type));
  return constructor(settings, arguments_of(context, connection));
}

}  // namespace

Result<std::unique_ptr<StorageProvider>> build_storage_provider(const ProviderContext& context,
                                                                const model::StorageConnection& connection) {
  using model::ProviderType;
  switch (connection.provider_type) {
    case ProviderType::GitHub:
      return build_with(context.constructors.github, context.github, context, connection);
    case ProviderType::GoogleDrive:
      return build_with(context.constructors.google_drive, context.google_drive, context, connection);
    case ProviderType::Dropbox:
      return build_with(context.constructors.dropbox, context.dropbox, context, connection);
    case ProviderType::ICloudDrive:
      // The account name is not used by this store.
      if (!connection.destination_path) {
        return std::make_unique<ICloudDriveProvider>(ICloudDriveProvider::with_default_container(connection.id));
      }
      return std::make_unique<ICloudDriveProvider>(
          ICloudDriveProvider::create(connection.id, *connection.destination_path));
  }
  return fail(missing_constructor(connection.provider_type));
}

}  // namespace mq::provider
