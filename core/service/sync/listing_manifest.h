#pragma once

#include "core/model/cloud_manifest.h"
#include "core/provider/traits.h"
#include "core/result.h"

#include <optional>
#include <string_view>

namespace mq::service {

// A manifest of exactly the files the store holds for the project (their paths, hashes and
// sizes from the bytes read back), for a store whose manifest is lost or damaged. Paths that
// synchronisation never carries (git's folder, secrets, leftovers of killed writes) are left out.
// The store is connected.
[[nodiscard]] Result<model::CloudManifest> manifest_from_store_listing(provider::StorageProvider& store,
                                                                       std::string_view project_key,
                                                                       std::string_view display_name,
                                                                       std::string_view device_id);

// The manifest a push outside the sync pass builds on: the store's own, or, when it has none,
// one listing every file it holds, so the push never drops the other files from it. A damaged
// manifest fails the read, and so the push. The store is connected; its read also sets what
// its conditional write compares with.
// The manifest names this device as its last writer. `from_listing`, when given, says whether
// the manifest was made from the listing.
[[nodiscard]] Result<model::CloudManifest> manifest_for_push(provider::StorageProvider& store,
                                                             std::string_view project_key,
                                                             std::string_view display_name, std::string_view device_id,
                                                             bool* from_listing = nullptr);

// Names this device as the manifest's last writer, right before the manifest goes to the
// store. A device id that is no UUID (a hand-edited id file) cannot be recorded, so the
// manifest keeps the id it has rather than fail its own validation.
void stamp_writing_device(model::CloudManifest& manifest, std::string_view device_id);

// The text a push writes for the manifest, the record then standing for it: this device named
// as its writer, and the manifest the record was read from named first in its lineage
// (CloudManifest::become_successor). Every push of a manifest takes its text from here.
[[nodiscard]] Result<std::string> manifest_text_for_push(model::CloudManifest& manifest, std::string_view device_id);

}  // namespace mq::service
