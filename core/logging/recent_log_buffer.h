#pragma once

#include "core/logging/environment.h"
#include "core/util/poisoning_mutex.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mq::logging {

// The last log writes, sanitised, for the diagnostics. Its lock is a leaf lock: it is held
// only for one push or one copy, so it may be taken while other locks are held.
class RecentLogBuffer {
 public:
  static constexpr std::size_t kCapacity = 250;

  explicit RecentLogBuffer(EnvironmentLookup environment = process_environment());
  RecentLogBuffer(const RecentLogBuffer&) = delete;
  RecentLogBuffer& operator=(const RecentLogBuffer&) = delete;

  // The process-wide ring the log outputs feed, created on first use.
  static RecentLogBuffer& process_wide();

  // Trims trailing white space, sanitises, and appends unless nothing is left; at capacity the
  // oldest line goes. Callers may pass unsanitised text. A poisoned lock loses the line.
  void push(std::string_view line);
  // The newest lines held, at most `limit` of them, oldest first; empty when the lock is poisoned.
  [[nodiscard]] std::vector<std::string> lines(std::size_t limit);

 private:
  // Fixed storage of kCapacity slots, filled once and then overwritten oldest first.
  struct Ring {
    std::vector<std::string> slots;
    std::size_t oldest = 0;
    std::size_t count = 0;
  };

  EnvironmentLookup environment_;
  util::PoisoningMutex<Ring> ring_;
};

// push and lines on the process-wide ring.
void push_recent_log(std::string_view line);
[[nodiscard]] std::vector<std::string> recent_log_lines(std::size_t limit);

}  // namespace mq::logging
