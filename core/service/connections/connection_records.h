#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/storage_connection.h"
#include "core/provider/keyring.h"
#include "core/service/core_service_container.h"

namespace mq::service {

// A new active connection with a fresh id and one reading of the clock for both times; given
// texts are trimmed (only blanks give a present, empty text).
[[nodiscard]] model::StorageConnection new_storage_connection(model::ProviderType type,
                                                              std::optional<std::string_view> account_name,
                                                              std::optional<std::string_view> destination_path);

// The Secret Service account of a connection's credentials.
[[nodiscard]] std::string credential_account_name(model::ProviderType type, std::string_view connection_id);

// Removes, with their secrets, the other connections of the kept one's type (and for GitHub
// the older unscoped secret), each as a disconnect does: its secret outside the database
// lock, then its row. Each removal is best effort; only a poisoned lock fails.
[[nodiscard]] VoidResult remove_other_connections(CoreServiceContainer& container, model::ProviderType keep_type,
                                                  std::string_view keep_id);

}  // namespace mq::service
