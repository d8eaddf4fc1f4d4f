#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/model/project.h"
#include "core/model/storage_connection.h"
#include "core/provider/factory.h"
#include "core/service/core_service_container.h"

namespace mq::service {

// The connection with the id on a connection the caller has locked (NOT_FOUND "Storage
// connection '{}' not found").
[[nodiscard]] Result<model::StorageConnection> find_storage_connection(storage::Database& db,
                                                                       std::string_view connection_id);

// The guarded reads of storage connections (NOT_FOUND "Storage connection '{}' not found").
[[nodiscard]] Result<model::StorageConnection> get_storage_connection(CoreServiceContainer& container,
                                                                      std::string_view connection_id);
// The most recently updated active connection, or none.
[[nodiscard]] Result<std::optional<model::StorageConnection>> get_active_storage_connection(
    CoreServiceContainer& container);

// Looks the connection up and builds its store under one hold of the database lock.
// The client settings, credential store and constructors come from the container.
[[nodiscard]] Result<std::unique_ptr<provider::StorageProvider>> create_storage_provider(
    CoreServiceContainer& container, std::string_view connection_id);

// The project's store: its own connection while that exists and is active, else the active
// connection, onto which the project is then moved (best effort). The project comes back as
// it now stands.
[[nodiscard]] Result<std::pair<model::Project, std::unique_ptr<provider::StorageProvider>>> resolve_project_provider(
    CoreServiceContainer& container, std::string_view project_id);

}  // namespace mq::service
