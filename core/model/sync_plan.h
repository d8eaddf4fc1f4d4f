#pragma once

#include "core/app_error.h"
#include "core/model/conflict.h"
#include "core/model/sync_activity_status.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mq::model {

struct SyncPlannerOptions {
  // The most deletions (remote and local together) a plan carries without confirmation.
  uint64_t max_auto_delete_count = 0;
  // Whether more deletions than that still go ahead without confirmation for that reason.
  bool allow_bulk_deletions = false;

  bool operator==(const SyncPlannerOptions&) const = default;
};
[[nodiscard]] json::ReadResult<SyncPlannerOptions> read_sync_planner_options(const json::Json& value);

struct PlannedUpload {
  std::string relative_path{};
  std::string local_hash{};
  std::optional<std::string> base_hash{};
  std::optional<std::string> expected_remote_version{};
  std::optional<uint64_t> size_bytes{};

  bool operator==(const PlannedUpload&) const = default;
};

struct PlannedDownload {
  std::string relative_path{};
  std::string remote_hash{};
  std::optional<std::string> base_hash{};
  std::optional<std::string> remote_version_id{};
  std::optional<uint64_t> size_bytes{};
  std::optional<std::string> origin{};

  bool operator==(const PlannedDownload&) const = default;
};

struct PlannedRemoteDeletion {
  std::string relative_path{};
  std::optional<std::string> base_hash{};
  std::optional<std::string> expected_remote_version{};

  bool operator==(const PlannedRemoteDeletion&) const = default;
};

struct PlannedLocalDeletion {
  std::string relative_path{};
  std::optional<std::string> base_hash{};

  bool operator==(const PlannedLocalDeletion&) const = default;
};

struct PlannedBaseAdvance {
  std::string relative_path{};
  std::optional<std::string> new_base_hash{};
  std::optional<std::string> remote_version_id{};

  bool operator==(const PlannedBaseAdvance&) const = default;
};

struct DetectedMove {
  std::string old_path{};
  std::string new_path{};
  std::string content_hash{};
  std::optional<uint64_t> size_bytes{};
  // True when the move happened in the remote store, false when it happened locally.
  bool is_remote_move = false;

  bool operator==(const DetectedMove&) const = default;
};

struct SyncPlanSummary {
  uint64_t upload_count = 0;
  uint64_t download_count = 0;
  uint64_t remote_delete_count = 0;
  uint64_t local_delete_count = 0;
  uint64_t advance_base_count = 0;
  uint64_t conflict_count = 0;
  uint64_t unchanged_count = 0;
  uint64_t total_actions = 0;
  bool requires_confirmation = false;
  bool deletion_threshold_exceeded = false;
  bool stale_remote_detected = false;
  bool is_clean = true;
};

struct SyncPlan {
  std::string project_id;
  std::optional<std::string> base_remote_version;
  std::optional<std::string> current_remote_version;
  bool stale_remote_detected = false;
  std::vector<PlannedUpload> uploads;
  std::vector<PlannedDownload> downloads;
  std::vector<PlannedRemoteDeletion> remote_deletions;
  std::vector<PlannedLocalDeletion> local_deletions;
  std::vector<PlannedBaseAdvance> advance_base;
  std::vector<PlannedConflict> conflicts;
  std::vector<DetectedMove> detected_moves;
  // Files changed on this device that the path rules never send (the store's own manifest or
  // lock at the project's top): they stay here as they are, and a pass names them in its
  // result. Not part of the plan's record.
  std::vector<std::string> refused_uploads;
  // Files the store offers that the path rules never write here (a manifest listing
  // ".git/hooks/..." or ".env"): this device does not get them, and a pass names them in its
  // result, so the user is told. Not part of the plan's record.
  std::vector<std::string> refused_downloads;
  uint64_t unchanged_count = 0;
  SyncPlanSummary summary;
  util::Timestamp created_at;
  // Set only by a preview whose store could not be read: the plan then holds this device's
  // changes alone, and says nothing of what waits in the store. Written as "remoteReadError"
  // (the error record) only when set.
  std::optional<AppError> remote_read_error{};
};

// The summary of a plan's lists: counts are list lengths, conflicts are not actions, and the
// deletion threshold counts remote and local deletions together.
[[nodiscard]] SyncPlanSummary summarize_plan(const SyncPlan& plan, const SyncPlannerOptions& options);

// Why a file the pass met stayed out of it.
// ChangedHere: the file changed on this device after the plan was made, so the store's copy
// was not written over it. NameClash: its name and another differ only in letter case, and
// where it would go both are one file.
enum class SkipReason { TooLarge, Unreadable, ChangedHere, NameClash };
MQ_ENUM_WORDS(SkipReason, "too_large", "unreadable", "changed_here", "name_clash")

// A file a pass left as it is on both sides, and the sentence that tells the user why.
struct SkippedFile {
  std::string relative_path;
  SkipReason reason = SkipReason::TooLarge;
  std::optional<uint64_t> size_bytes;
  std::string message;

  bool operator==(const SkippedFile&) const = default;
};
void to_json(json::Json& out, const SkippedFile& skipped);

// The result of a synchronisation pass and of applying remote or reconciled changes.
struct CommitResult {
  std::string project_id;
  SyncActivityStatus status = SyncActivityStatus::Success;
  std::vector<std::string> committed_files;
  std::vector<std::string> deleted_files;
  std::vector<PlannedConflict> conflicts;
  std::optional<std::string> new_remote_version;
  uint64_t operations_count = 0;
  std::string message;
  // Files the pass did not carry although they are tracked; written only when there are any.
  std::vector<SkippedFile> skipped_files = {};
};

void to_json(json::Json& out, const PlannedUpload& upload);
void to_json(json::Json& out, const PlannedDownload& download);
void to_json(json::Json& out, const PlannedRemoteDeletion& deletion);
void to_json(json::Json& out, const PlannedLocalDeletion& deletion);
void to_json(json::Json& out, const PlannedBaseAdvance& advance);
void to_json(json::Json& out, const DetectedMove& move);
void to_json(json::Json& out, const SyncPlanSummary& summary);
void to_json(json::Json& out, const SyncPlan& plan);
void to_json(json::Json& out, const CommitResult& result);

// The JSON array text of a list of relative paths, for the details of activity rows.
[[nodiscard]] Result<std::string> paths_to_json(const std::vector<std::string>& paths);

}  // namespace mq::model
