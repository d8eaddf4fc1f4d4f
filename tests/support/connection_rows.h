#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/provider_type.h"
#include "core/result.h"
#include "core/storage/db.h"

namespace mq::testing {

// A storage_connections row written with plain SQL, so the repository's rule of one active
// connection does not move a fixture's other connections and projects around.
[[nodiscard]] VoidResult insert_connection_row(storage::Database& db, std::string_view id, model::ProviderType type,
                                               bool active, const std::optional<std::string>& destination,
                                               std::string_view updated_at = "2026-01-01T00:00:00+00:00");

// A cloud-only project naming the connection (or none); returns the project's id.
[[nodiscard]] Result<std::string> insert_project_on_connection(storage::Database& db,
                                                               std::optional<std::string> connection_id);

// The connection a stored project names (NOT_FOUND without the project).
[[nodiscard]] Result<std::optional<std::string>> project_connection_id(storage::Database& db,
                                                                       std::string_view project_id);

}  // namespace mq::testing
