#pragma once

#include "core/model/context_resource_type.h"
#include "core/model/file_sync_status.h"
#include "core/model/provider_metadata.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mq::model {

// One file's entry in the canonical sync state; every optional key is left out when absent.
struct CanonicalFileState {
  std::string project_id;
  std::string relative_path;
  ContextResourceType resource_type;
  std::optional<std::string> local_hash;
  std::optional<std::string> base_hash;
  std::optional<std::string> remote_hash;
  FileSyncStatus status = FileSyncStatus::LocalOnly;
  std::optional<uint64_t> size_bytes;
  std::optional<util::Timestamp> local_modified_at;
  std::optional<util::Timestamp> last_synced_at;
  std::optional<ProviderMetadata> provider_metadata;
  std::optional<std::string> error_message;
};
void to_json(json::Json& out, const CanonicalFileState& state);

struct CanonicalSyncState {
  std::string project_id;
  FileSyncStatus overall_status = FileSyncStatus::LocalOnly;
  std::vector<CanonicalFileState> items;
  uint64_t pending_push_count = 0;
  uint64_t pending_pull_count = 0;
  uint64_t conflict_count = 0;
  std::optional<util::Timestamp> last_synced_at;
  std::optional<std::string> active_provider;
  std::optional<std::string> error_message;
  // Why the project's folder is not watched, when it is too large to watch: its edits are then
  // picked up only when the user synchronises (key left out otherwise).
  std::optional<std::string> too_large_to_watch;
};
void to_json(json::Json& out, const CanonicalSyncState& state);

}  // namespace mq::model
