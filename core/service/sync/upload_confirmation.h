#pragma once

#include "core/provider/traits.h"
#include "core/result.h"

#include <string_view>
#include <vector>

namespace mq::service {

// Whether the store holds exactly these bytes at the path, read back from it; false when it
// holds other bytes or nothing there, an error when it cannot be asked.
[[nodiscard]] Result<bool> store_holds(provider::StorageProvider& store, std::string_view project_key,
                                       std::string_view relative_path, std::string_view content_hash);

// After a push that answered success: every file the batch uploaded must be one the store
// confirmed keeping (its answer) or, when it confirmed nothing, one it gives back when read.
// Otherwise PROVIDER_ERROR, and the caller records no base for the batch. The manifest is the
// store's own record and is not checked here.
[[nodiscard]] VoidResult confirm_kept_uploads(provider::StorageProvider& store, std::string_view project_key,
                                              const std::vector<provider::RemoteChange>& batch,
                                              const provider::PushOutcome& outcome);

}  // namespace mq::service
