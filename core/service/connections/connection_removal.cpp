/*
 * Disconnects a storage connection by deleting its stored secret and then its database row. The
 * per-provider functions only fix the type, while the general one reads it from the stored record;
 * all of them end in the same helper.
 */
#include "core/service/connections/connection_removal.h"

#include "core/logging/logger.h"
#include "core/provider/keyring.h"
#include "core/service/connections/connection_records.h"
#include "core/service/connections/store_resolution.h"

namespace mq::service {

// The type only picks the name of the secret; the row is deleted by id alone, without comparing
// its stored type.
VoidResult disconnect_connection(CoreServiceContainer& container, model::ProviderType type,
                                 std::string_view connection_id) {
  // For iCloud Drive no secret is looked for, and only the row is deleted.
  if (type != model::ProviderType::ICloudDrive) {
    const auto deleted = container.credential_store()->delete_secret(provider::kCredentialService,
                                                                     credential_account_name(type, connection_id));
    // A failed deletion does not stop the removal, so a credential store that refuses cannot leave
    // the user stuck with the connection.
    if (!deleted) {
      logging::logger("marrowquill_core::service::connection_removal")
          .warn("Could not delete the stored credentials of connection '{}'; removing the connection anyway",
                connection_id);
    }
  }
  return container.with_database([&](storage::Database& db) -> VoidResult {
    // In SQL, deleting an id that has no row is not an error.
    MQ_TRY(db.execute("DELETE FROM storage_connections WHERE id = ?1", std::string(connection_id)));
    return {};
  });
}

VoidResult disconnect_github(CoreServiceContainer& container, std::string_view connection_id) {
  return disconnect_connection(container, model::ProviderType::GitHub, connection_id);
}

VoidResult disconnect_google_drive(CoreServiceContainer& container, std::string_view connection_id) {
  return disconnect_connection(container, model::ProviderType::GoogleDrive, connection_id);
}

VoidResult disconnect_icloud_drive(CoreServiceContainer& container, std::string_view connection_id) {
  return disconnect_connection(container, model::ProviderType::ICloudDrive, connection_id);
}

VoidResult disconnect_dropbox(CoreServiceContainer& container, std::string_view connection_id) {
  return disconnect_connection(container, model::ProviderType::Dropbox, connection_id);
}

VoidResult disconnect_storage_connection(CoreServiceContainer& container, std::string_view connection_id) {
  // The type must be read before the row goes, since it decides the secret's name. If the lookup
  // fails, nothing is deleted.
  const auto connection = MQ_TRY(get_storage_connection(container, connection_id));
  return disconnect_connection(container, connection.provider_type, connection_id);
}

}  // namespace mq::service
