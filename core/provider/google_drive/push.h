#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/google_drive/store_state.h"
#include "core/provider/traits.h"
#include "core/result.h"

namespace mq::provider::google_drive {

// The head revision of the manifest a push may replace; none: there must be no manifest.
using ManifestRevision = std::optional<std::string>;

// Applies one project's changes to its folder under the project's push lock: a
// "manifest.json.lock" file created beside the manifest, naming its owner, rewritten while the
// push works and deleted after; of several, the one created first holds it, and a push that
// finds another pass's lock first fails with STALE_REMOTE_ERROR before anything is written,
// saying when it frees, unless that lock went unrenewed for config.push_lock.idle by the
// service's clock or is this device's own lock of a pass that no longer runs. With a baseline, a batch holding the
// manifest first checks that the manifest is still at that revision and uploads it with that
// revision as its precondition (If-Match): otherwise STALE_REMOTE_ERROR. Files go first, then the
// manifest, then the deletions; every upload's answer must carry the MD5 checksum (else the size)
// of the bytes sent, or the push fails with PROVIDER_ERROR. The first failure ends the batch with
// its error: earlier items stay applied (nothing is undone) and the revision cache keeps its old
// entry. On success every path is in the outcome, each file whose upload's answer carried the
// MD5 checksum of the bytes sent among its kept hashes, and the project's revision is the last
// upload's, else "gdrive-{milliseconds}".
[[nodiscard]] Result<PushOutcome> google_drive_push_batch(const DriveStoreState& store, std::string_view token,
                                                          std::string_view project_key,
                                                          const std::vector<RemoteChange>& changes,
                                                          const ManifestRevision* baseline = nullptr);

// The relative paths of every file below the project folder (folders walked, the store's own
// files left out), in byte order.
[[nodiscard]] Result<std::vector<std::string>> google_drive_list_files(const DriveStoreState& store,
                                                                       std::string_view token,
                                                                       std::string_view project_key);

// The conflict of an upsert whose expected version matches neither the remote file's
// revision, nor its id, nor the revision this store last pushed for the project.
[[nodiscard]] AppError stale_version_error(std::string_view path, std::string_view expected,
                                           const std::optional<std::string>& remote_revision);

}  // namespace mq::provider::google_drive
