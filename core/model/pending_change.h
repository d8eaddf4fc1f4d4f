#pragma once

#include "core/model/enum_words.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// The kind of a detected local change; the database column holds the same words.
enum class ChangeType { Create, Modify, Delete };
MQ_ENUM_WORDS(ChangeType, "create", "modify", "delete")
// "Create", "Modify", "Delete": how a change is shown in the diagnostics.
[[nodiscard]] std::string_view change_type_summary(ChangeType type);
// Reads the database word: trimmed, lower-cased, then exactly one of the words.
[[nodiscard]] Result<ChangeType> parse_change_type(std::string_view text);

enum class PendingChangeStatus { Pending, Processing, Failed };
MQ_ENUM_WORDS(PendingChangeStatus, "pending", "processing", "failed")
[[nodiscard]] Result<PendingChangeStatus> parse_pending_change_status(std::string_view text);

// One entry of the queue of local changes not yet synchronised.
struct PendingChange {
  std::string id;
  std::string project_id;
  std::string relative_path;
  ChangeType change_type = ChangeType::Modify;
  // Hash of the content the change leads to; absent for a deletion.
  std::optional<std::string> content_hash;
  util::Timestamp detected_at;
  uint32_t retry_count = 0;
  PendingChangeStatus status = PendingChangeStatus::Pending;

  // A new pending entry: fresh id, normalised path, detected now, no retries.
  [[nodiscard]] static Result<PendingChange> create(std::string_view project_id, std::string_view relative_path,
                                                    ChangeType change_type, std::optional<std::string> content_hash);
  // The checks run before a row is inserted; the record is not changed.
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const PendingChange&) const = default;
};
void to_json(json::Json& out, const PendingChange& change);

}  // namespace mq::model
