/*
 * Reads a delay in seconds digit by digit, so that one stray character rejects the whole value,
 * and turns it into a bounded wait.
 */
#include "core/provider/http/retry_wait.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace mq::provider::http {

std::optional<std::chrono::milliseconds> retry_after_wait(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;  // beyond 64 bits
    seconds = seconds * 10 + digit;
  }
  // Capping the seconds (at 60) before multiplying keeps the product from overflowing: 30 gives
  // 30010 ms, 3600 gives 60010 ms.
  constexpr uint64_t kCapSeconds = (kMaxRetryAfterWait.count() - 10) / 1000;
  return std::chrono::milliseconds(std::min(seconds, kCapSeconds) * 1000 + 10);
}

}  // namespace mq::provider::http
