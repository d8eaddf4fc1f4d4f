#pragma once

#include "core/model/project.h"
#include "core/model/storage_connection.h"
#include "core/result.h"
#include "core/storage/db.h"

#include <string>
#include <string_view>

namespace mq::service {

// The identity of one project's place in one store: the provider type, the account, the
// destination and the project key. File states (bases and remote version ids) only hold for the
// store they were recorded against.
[[nodiscard]] std::string store_identity(const model::StorageConnection& connection, std::string_view project_key);

// Run before anything plans on the project's file states, under the database lock. When the
// store the project now points at is not the one its file states were recorded against (or
// none is recorded), the file states are dropped, as a fresh start drops them, so every local
// file plans as a new one: uploaded when the store lacks it, settled when the store holds the
// same bytes, a conflict when it holds others, never a deletion or an overwrite. The current
// store is then recorded. A project without a connection is left alone. True when states were
// dropped.
[[nodiscard]] Result<bool> bind_file_states_to_store(storage::Database& db, const model::Project& project);

// Records that the project's file states now belong to this store (after a switch or a rebuild
// wrote them against it).
[[nodiscard]] VoidResult record_store_binding(storage::Database& db, const model::Project& project,
                                              const model::StorageConnection& connection);

}  // namespace mq::service
