#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/result.h"
#include "core/provider/client_config.h"
#include "core/provider/traits.h"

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

// Applies the changes one after another in order (every path validated before the first
// request); the first failure ends the batch with its error, and what was applied before it
// stays applied. An expected version must name the file's current revision or the cached one.
[[nodiscard]] Result<PushOutcome> dropbox_push_batch(std::string_view token, std::string_view root_path,
                                                     std::string_view project_key,
                                                     const std::vector<RemoteChange>& changes,
                                                     const DropboxConfig& config, RevisionCache& revision_cache);

}  // namespace mq::provider::dropbox
