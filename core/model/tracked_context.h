#pragma once

#include "core/result.h"
#include "core/util/time_format.h"

#include <string>
#include <string_view>

namespace mq::model {

// One row of tracked_contexts: a tracked path (or folder pattern) of a project.
struct TrackedContext {
  std::string id;
  std::string project_id;
  std::string relative_path;
  bool is_active = true;
  util::Timestamp created_at;

  // Fresh id, the normalised path, active, created now.
  [[nodiscard]] static Result<TrackedContext> create(std::string_view project_id, std::string_view relative_path);
  // Row check before a write; never changes the record.
  [[nodiscard]] VoidResult validate() const;

  bool operator==(const TrackedContext&) const = default;
};

}  // namespace mq::model
