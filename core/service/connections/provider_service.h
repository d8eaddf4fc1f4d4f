#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/connection_results.h"
#include "core/model/storage_connection.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

namespace mq::service {

// The storage-connection operations behind the commands: moving a project to another
// connection, and connecting the iCloud Drive (local-folder) store and checking its health.
struct ProviderService {
  // Moves the project onto the target connection, under the project's sync guard (a busy
  // project is refused with CONFLICT_ERROR, the connection it already uses with
  // VALIDATION_ERROR). "start_fresh" only re-points the project and forgets its synchronised
  // states; "migrate" first pushes every file the project keeps books on (a resource row, a
  // tracked row or a file state) that it can read to the target in one batch, followed by a
  // manifest of exactly the files pushed, and forgets the file states of the rest. Until the
  // last step the project stays on its old connection; the old store is never changed, and
  // that step changes only the project's connection and update time.
  [[nodiscard]] static Result<model::ProviderSwitchResult> switch_storage_provider(
      CoreServiceContainer& container, std::string_view project_id, std::string_view target_connection_id,
      model::MigrationMode mode);

  // Creates the container folder (the given one, else the default under the home folder) and
  // saves an active iCloud Drive connection over it.
  [[nodiscard]] static Result<model::StorageConnection> connect_icloud_drive(
      CoreServiceContainer& container, const std::optional<std::string>& custom_container_root);

  // The health of the connection's store after an attempt to connect it.
  [[nodiscard]] static Result<provider::ConnectionHealth> get_icloud_connection_health(CoreServiceContainer& container,
                                                                                       std::string_view connection_id);
};

}  // namespace mq::service
