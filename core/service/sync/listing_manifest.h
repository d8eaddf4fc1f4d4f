#pragma once

#include "core/model/cloud_manifest.h"
#include "core/model/result.h"
#include "core/provider/traits.h"

#include <optional>
#include <string_view>

namespace mq::service {

// A manifest of exactly the files the store holds for the project (their paths, hashes and
// sizes from the bytes read back), for a store whose manifest is lost or damaged. Paths that
// synchronisation never carries (git's folder, secrets, leftovers of killed writes) are left out.
// The store is connected.
[[nodiscard]] Result<model::CloudManifest> manifest_from_store_listing(provider::StorageProvider& store,
                                                                       std::string_view project_key,
                                                                       std::string_view display_name);

// The manifest a push outside the sync pass builds on: the store's own, or, when it has none,
// one listing every file it holds, so the push never drops the other files from it. A damaged
// manifest fails the read, and so the push. The store is connected; its read also sets what
// its conditional write compares with.
[[nodiscard]] Result<model::CloudManifest> manifest_for_push(provider::StorageProvider& store,
                                                             std::string_view project_key,
                                                             std::string_view display_name);

}  // namespace mq::service
