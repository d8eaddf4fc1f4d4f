#pragma once

#include "core/util/time_format.h"

#include <cstdint>
#include <optional>

namespace mq::service {

// The paused-until time of a pause without end: a whole second, far beyond any real pause.
inline constexpr util::Timestamp kPauseWithoutEnd =
    util::Timestamp{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}} + std::chrono::hours(23) +
    std::chrono::minutes(59) + std::chrono::seconds(59);

// What a duration longer than a signed 64-bit count of milliseconds pauses for: 100 years of
// 365 days.
inline constexpr std::uint64_t kLongestPauseSeconds = 3'153'600'000;

// When a pause made now for the duration ends: without a duration, never (kPauseWithoutEnd);
// a duration beyond the millisecond range counts as kLongestPauseSeconds; an end that would
// lie beyond kPauseWithoutEnd is kPauseWithoutEnd, so every end can be stored and read back.
[[nodiscard]] util::Timestamp pause_end(std::optional<std::uint64_t> duration_seconds, util::Timestamp now);

// A project's pause as its status reports it.
struct PauseStatus {
  bool is_paused = false;
  // Whole seconds from now to the end, rounded toward zero and never below 0; present
  // exactly when there is a paused-until time, also one in the past.
  std::optional<std::int64_t> remaining_seconds;
};
[[nodiscard]] PauseStatus pause_status(const std::optional<util::Timestamp>& paused_until, util::Timestamp now);

}  // namespace mq::service
