#pragma once

#include <string_view>
#include <vector>

#include "core/model/result.h"
#include "core/provider/google_drive/store_state.h"
#include "core/provider/traits.h"

namespace mq::provider::google_drive {

// Applies one project's changes to its folder, strictly in the given order. The first
// failure ends the batch with its error: earlier items stay applied (nothing is undone) and
// the revision cache keeps its old entry. On success every path is in the outcome and the
// project's revision is the last upload's, else "gdrive-{milliseconds}".
[[nodiscard]] Result<PushOutcome> google_drive_push_batch(const DriveStoreState& store, std::string_view token,
                                                          std::string_view project_key,
                                                          const std::vector<RemoteChange>& changes);

// The conflict of an upsert whose expected version matches neither the remote file's
// revision, nor its id, nor the revision this store last pushed for the project.
[[nodiscard]] AppError stale_version_error(std::string_view path, std::string_view expected,
                                           const std::optional<std::string>& remote_revision);

}  // namespace mq::provider::google_drive
