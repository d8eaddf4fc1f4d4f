#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/client_config.h"
#include "core/provider/traits.h"
#include "core/result.h"

namespace mq::provider::dropbox {

// Project key -> the revision the last successful push of that project through this store
// recorded. An expected version naming it is accepted even after another device's write.
class RevisionCache {
 public:
  [[nodiscard]] std::optional<std::string> get(std::string_view project_key) const;
  void set(std::string_view project_key, std::string revision);
  void clear();

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string, std::less<>> revisions_;
};

// The revision of the manifest a push may replace; none: there must be no manifest.
using ManifestRevision = std::optional<std::string>;

// Applies the changes under the project's push lock (a "manifest.json.lock" naming its owner,
// uploaded in "add" mode beside the manifest, renewed while the push works and deleted after;
// another pass's lock refuses the push with STALE_REMOTE_ERROR before anything is written,
// saying when it frees, unless it went unrenewed for config.push_lock.idle by the service's
// clock or is this device's own lock of a pass that no longer runs). Every path is validated before
// the first request. With a baseline, a batch holding the manifest first checks that the
// manifest is still at that revision and uploads it in "update" mode on it ("add" when there
// was none): otherwise STALE_REMOTE_ERROR. Files go first, in order, then the manifest, then
// the deletions; every upload's answer must carry the content hash of the bytes sent (else
// PROVIDER_ERROR). The first failure ends the batch with its error, and what was applied before
// it stays applied. An expected version must name the file's current revision or the cached one.
[[nodiscard]] Result<PushOutcome> dropbox_push_batch(std::string_view token, std::string_view root_path,
                                                     std::string_view project_key,
                                                     const std::vector<RemoteChange>& changes,
                                                     const DropboxConfig& config, RevisionCache& revision_cache,
                                                     const ManifestRevision* baseline = nullptr);

// The service's content hash: SHA-256 over the SHA-256 digests of each 4 MiB block, in
// lower-case hexadecimal.
[[nodiscard]] std::string dropbox_content_hash(std::string_view bytes);

}  // namespace mq::provider::dropbox
