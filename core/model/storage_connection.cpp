/*
 * Writes a connection as JSON, replacing the stored account name with the shown one where the
 * provider type calls for it.
 */
#include "core/model/storage_connection.h"

namespace mq::model {

std::optional<std::string> StorageConnection::shown_account_name() const {
  // The type is tested before the stored name is looked at, so this applies even when no name is
  // stored.
  if (provider_type == ProviderType::ICloudDrive) return std::string(kLocalFolderAccountName);
  return account_name;
}

json::Json StorageConnection::to_json_value() const {
  json::Json out = json::Json::object();
  out["id"] = id;
  out["providerType"] = model::to_json_value(provider_type);
  out["accountName"] = json::nullable(shown_account_name());
  out["destinationPath"] = json::nullable(destination_path);
  out["isActive"] = is_active;
  out["createdAt"] = json::time_value(created_at);
  out["updatedAt"] = json::time_value(updated_at);
  return out;
}

}  // namespace mq::model
