#pragma once

#include "core/model/enum_words.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model {

// What the user decided for a path in a reconciliation review. All but "decide_later" are kept.
enum class ReconciliationChoice {
  RestoreLocally,
  DeleteFromBoth,
  KeepRemoteOnly,
  KeepLocalOnly,
  ApplyMoveOrRename,
  DecideLater,
};
MQ_ENUM_WORDS(ReconciliationChoice, "restore_locally", "delete_from_both", "keep_remote_only", "keep_local_only",
              "apply_move_or_rename", "decide_later")

// The decision kept for a path; the database column holds these words.
enum class ReconciliationDecisionType {
  KeepRemoteOnly,
  KeepLocalOnly,
  DeleteFromBoth,
  RestoreLocally,
  ApplyMoveOrRename,
};
MQ_ENUM_WORDS(ReconciliationDecisionType, "keep_remote_only", "keep_local_only", "delete_from_both", "restore_locally",
              "apply_move_or_rename")
// Exact comparison: no trimming, no case folding ("decide_later" has no stored form).
[[nodiscard]] Result<ReconciliationDecisionType> parse_reconciliation_decision_type(std::string_view text);

// The user's decision for one path, as the page sends it.
struct ReconciliationResolutionItem {
  std::string relative_path;
  ReconciliationChoice choice = ReconciliationChoice::DecideLater;
  // Destination of a move or rename.
  std::optional<std::string> new_path{};
  // What the remote side looked like when the user decided.
  std::optional<std::string> expected_remote_version{};
  std::optional<std::string> expected_remote_hash{};
  // The local file the review showed (its hash; none inside when it showed no file), as
  // "localHash". A restore or deletion replaces only that file; a caller that does not send it
  // gets a restore that keeps a local file differing from the last synchronised one as a backup.
  std::optional<std::optional<std::string>> shown_local_hash{};

  bool operator==(const ReconciliationResolutionItem&) const = default;
};
[[nodiscard]] json::ReadResult<ReconciliationResolutionItem> read_reconciliation_resolution_item(
    const json::Json& value);
// The argument "resolutions": an array of items.
[[nodiscard]] json::ReadResult<std::vector<ReconciliationResolutionItem>> read_reconciliation_resolution_items(
    const json::Json& value);

// One stored decision: at most one per project and path.
struct ReconciliationDecision {
  std::string id;
  std::string project_id;
  // The connection and its remote destination the decision was taken against (not checked).
  std::optional<std::string> storage_connection_id;
  std::optional<std::string> remote_destination;
  std::string relative_path;
  ReconciliationDecisionType decision_type = ReconciliationDecisionType::KeepLocalOnly;
  std::optional<std::string> base_hash;
  std::optional<std::string> local_hash;
  std::optional<std::string> remote_hash;
  std::optional<std::string> remote_version_id;
  util::Timestamp created_at;
  util::Timestamp updated_at;
  bool is_active = true;

  // The hashes are checked local, base, remote (each when present) after the id and path.
  [[nodiscard]] static Result<ReconciliationDecision> create(
      std::string_view project_id, std::string_view relative_path, ReconciliationDecisionType decision_type,
      std::optional<std::string> storage_connection_id, std::optional<std::string> remote_destination,
      std::optional<std::string> base_hash, std::optional<std::string> local_hash,
      std::optional<std::string> remote_hash, std::optional<std::string> remote_version_id);
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const ReconciliationDecision&) const = default;
};
void to_json(json::Json& out, const ReconciliationDecision& decision);

}  // namespace mq::model
