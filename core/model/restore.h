#pragma once

#include "core/model/enum_words.h"
#include "core/model/restore_strategy.h"
#include "core/model/sync_activity_status.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mq::model {

struct RestoreOptions {
  // Whether local files whose content differs from the remote copy may be overwritten.
  bool overwrite_divergent = false;
  // Per relative path: what to do with that divergent local file. Empty: no per-file strategy.
  std::map<std::string, RestoreStrategy> strategies;
  // Per relative path: the local file the preview showed (its hash; none inside when it showed
  // no file). A file named here is replaced only while it is still that one; a divergent file
  // not named here may hold a save the preview never showed, and is kept as a backup before it
  // is overwritten.
  std::map<std::string, std::optional<std::string>> shown_local_hashes;

  bool operator==(const RestoreOptions&) const = default;
};
[[nodiscard]] json::ReadResult<RestoreOptions> read_restore_options(const json::Json& value);

enum class RestoreItemStatus { New, Identical, Divergent };
MQ_ENUM_WORDS(RestoreItemStatus, "new", "identical", "divergent")

struct RestorePreviewItem {
  std::string relative_path;
  std::string remote_hash;
  uint64_t size_bytes = 0;
  util::Timestamp remote_updated_at;
  bool local_exists = false;
  std::optional<std::string> local_hash;
  RestoreItemStatus status = RestoreItemStatus::New;
};
void to_json(json::Json& out, const RestorePreviewItem& item);

struct RestorePreview {
  std::string project_id;
  std::optional<std::string> remote_manifest_version;
  std::vector<RestorePreviewItem> items;
  uint64_t total_files = 0;
  uint64_t new_files_count = 0;
  uint64_t identical_files_count = 0;
  uint64_t divergent_files_count = 0;
  bool requires_confirmation = false;
};
void to_json(json::Json& out, const RestorePreview& preview);

struct RestoreResult {
  std::string project_id;
  std::vector<std::string> restored_files;
  std::vector<std::string> skipped_files;
  // A restored file and the name of its backup.
  std::vector<std::pair<std::string, std::string>> backed_up_files;
  SyncActivityStatus status = SyncActivityStatus::Success;
  std::string message;
};
void to_json(json::Json& out, const RestoreResult& result);

}  // namespace mq::model
