#pragma once

#include "core/model/enum_words.h"
#include "core/model/json_reader.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mq::model {

// How far the change watcher can be trusted: degraded once the notifier lost or failed to
// report something, error when a project folder could not be watched at all.
enum class WatcherState { Active, Degraded, Error, Stopped };
MQ_ENUM_WORDS(WatcherState, "active", "degraded", "error", "stopped")

struct WatcherHealth {
  WatcherState state = WatcherState::Stopped;
  std::uint64_t watched_projects_count = 0;
  std::optional<util::Timestamp> last_event_at;
  std::optional<std::string> last_error;
  std::uint64_t pending_queue_count = 0;

  // Keys in a fixed order; absent time and error are null.
  [[nodiscard]] json::Json to_json_value() const;

  bool operator==(const WatcherHealth&) const = default;
};

}  // namespace mq::model
