#pragma once

#include "core/model/sync_activity_status.h"
#include "core/result.h"
#include "core/util/time_format.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::model {

// One row of the activity log.
struct SyncActivity {
  std::string id;
  // Absent for events of no project (and once the project is deleted).
  std::optional<std::string> project_id;
  SyncActivityStatus status = SyncActivityStatus::Success;
  // One line, never blank.
  std::string summary;
  // JSON text written by the caller, kept unchanged.
  std::optional<std::string> details_json;
  util::Timestamp created_at;

  // A new row: the summary is checked (and trimmed) before the project id.
  [[nodiscard]] static Result<SyncActivity> create(std::optional<std::string> project_id, SyncActivityStatus status,
                                                   std::string_view summary, std::optional<std::string> details_json);
  // The checks run before a row is inserted: id, project id, then summary.
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const SyncActivity&) const = default;
};
void to_json(json::Json& out, const SyncActivity& activity);

}  // namespace mq::model
