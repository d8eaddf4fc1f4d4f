#include "support/connection_rows.h"

namespace mq::testing {

VoidResult insert_connection_row(storage::Database& db, std::string_view id, model::ProviderType type, bool active,
                                 const std::optional<std::string>& destination, std::string_view updated_at) {
  MQ_TRY(db.execute(
      "INSERT INTO storage_connections (id, provider_type, account_name, destination_path, is_active, created_at, "
      "updated_at) VALUES (?1, ?2, 'account', ?3, ?4, ?5, ?5)",
      std::string(id), std::string(model::to_string(type)), destination, active ? 1 : 0, std::string(updated_at)));
  return {};
}

}  // namespace mq::testing
