#pragma once

#include "core/model/provider_type.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <string_view>

namespace mq::service {

// Removes the connection's secret (not for iCloud Drive, which has none), then its row. The
// secret is deleted outside the database lock; a failed deletion is logged with the connection
// id and the row goes all the same, so a locked or absent keyring cannot keep a connection the
// user removed. Projects keep naming the removed id and no other connection becomes active.
// An id without a row succeeds.
[[nodiscard]] VoidResult disconnect_connection(CoreServiceContainer& container, model::ProviderType type,
                                               std::string_view connection_id);

// One member per provider type; none looks at the row's type, so a member given another
// provider's id removes that row and asks only about its own kind of secret.
[[nodiscard]] VoidResult disconnect_github(CoreServiceContainer& container, std::string_view connection_id);
[[nodiscard]] VoidResult disconnect_google_drive(CoreServiceContainer& container, std::string_view connection_id);
[[nodiscard]] VoidResult disconnect_icloud_drive(CoreServiceContainer& container, std::string_view connection_id);
[[nodiscard]] VoidResult disconnect_dropbox(CoreServiceContainer& container, std::string_view connection_id);

// Looks the connection up (NOT_FOUND "Storage connection '{}' not found") and removes it as
// its provider type requires.
[[nodiscard]] VoidResult disconnect_storage_connection(CoreServiceContainer& container, std::string_view connection_id);

}  // namespace mq::service
