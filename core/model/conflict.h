#pragma once

#include "core/model/enum_words.h"
#include "core/model/sync_activity_status.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <vector>

namespace mq::model {

// Why the three-way plan cannot resolve a path by itself.
enum class ConflictKind {
  DivergentModifications,
  LocalDeletedRemoteModified,
  LocalModifiedRemoteDeleted,
  DivergentCreations,
};
MQ_ENUM_WORDS(ConflictKind, "divergent_modifications", "local_deleted_remote_modified", "local_modified_remote_deleted",
              "divergent_creations")

// The sentence the planner puts into a conflict of this kind.
[[nodiscard]] std::string_view conflict_message(ConflictKind kind);

struct PlannedConflict {
  std::string relative_path;
  std::optional<std::string> base_hash;
  std::optional<std::string> local_hash;
  std::optional<std::string> remote_hash;
  ConflictKind reason = ConflictKind::DivergentModifications;
  std::string message;

  bool operator==(const PlannedConflict&) const = default;
};
void to_json(json::Json& out, const PlannedConflict& conflict);

// The JSON array text of a list of conflicts, for the details of activity rows.
[[nodiscard]] Result<std::string> conflicts_to_json(const std::vector<PlannedConflict>& conflicts);

// How the user resolves one conflicted file. Read from the page's argument, tagged by "type".
struct ConflictResolutionChoice {
  enum class Kind { KeepLocal, KeepRemote, Merge };
  Kind kind = Kind::KeepLocal;
  // Only for Merge: the content to write.
  std::string merged_content;
  // Only for Merge: the local file the merged text was built from, as the page's diff showed it
  // (its hash; none inside when the diff showed no file). Not given by a caller that does not
  // send it, whose merge then keeps the text it replaces.
  std::optional<std::optional<std::string>> shown_local_hash = std::nullopt;

  // "keep_local", "keep_remote" or "merge".
  [[nodiscard]] std::string_view name() const;
  // The message a resolution with this choice reports.
  [[nodiscard]] std::string_view resolution_message() const;

  [[nodiscard]] static json::ReadResult<ConflictResolutionChoice> from_command_arg(const json::Json& value);

  bool operator==(const ConflictResolutionChoice&) const = default;
};

enum class DiffLineType { Unchanged, Added, Deleted, Modified };
MQ_ENUM_WORDS(DiffLineType, "unchanged", "added", "deleted", "modified")

struct DiffLine {
  DiffLineType line_type = DiffLineType::Unchanged;
  std::optional<uint64_t> local_line_num;
  std::optional<uint64_t> remote_line_num;
  std::string content;
};
void to_json(json::Json& out, const DiffLine& line);

struct ConflictDiff {
  std::string relative_path;
  std::string local_content;
  std::string remote_content;
  std::optional<std::string> base_content;
  std::optional<std::string> local_hash;
  std::optional<std::string> remote_hash;
  std::optional<std::string> base_hash;
  ConflictKind reason = ConflictKind::DivergentModifications;
  std::vector<DiffLine> diff_lines;
};
void to_json(json::Json& out, const ConflictDiff& diff);

struct ConflictResolutionResult {
  std::string project_id;
  std::string relative_path;
  // Hash of the content now on disk.
  std::string resolved_hash;
  std::string choice;
  SyncActivityStatus status = SyncActivityStatus::Success;
  std::string message;
  // Where this device's text went when the resolution wrote over it (relative path); the key
  // is left out of the JSON form when nothing was moved aside.
  std::optional<std::string> backup_path{};
};
void to_json(json::Json& out, const ConflictResolutionResult& result);

}  // namespace mq::model
