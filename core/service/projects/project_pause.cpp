#include "core/service/projects/project_pause.h"

#include <limits>

namespace mq::service {
namespace {

// The longest span whose milliseconds a signed 64-bit count holds, in whole seconds.
constexpr std::uint64_t kLongestMillisecondSpanSeconds =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;

}  // namespace

util::Timestamp pause_end(std::optional<std::uint64_t> duration_seconds, util::Timestamp now) {
  if (!duration_seconds) return kPauseWithoutEnd;
  const std::uint64_t seconds =
      *duration_seconds > kLongestMillisecondSpanSeconds ? kLongestPauseSeconds : *duration_seconds;
  // The time type counts 128-bit nanoseconds: now plus any span up to the limit above fits,
  // so the comparison below sees the true end.
  const util::Timestamp end = now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
  return end > kPauseWithoutEnd ? kPauseWithoutEnd : end;
}

PauseStatus pause_status(const std::optional<util::Timestamp>& paused_until, util::Timestamp now) {
  if (!paused_until) return {};
  PauseStatus status;
  status.is_paused = *paused_until > now;
  const auto remaining = std::chrono::duration_cast<std::chrono::seconds>(*paused_until - now).count();
  status.remaining_seconds = remaining > 0 ? static_cast<std::int64_t>(remaining) : 0;
  return status;
}

}  // namespace mq::service
