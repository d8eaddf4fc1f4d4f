#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace mq::provider::http {

// The longest wait a "Retry-After" answer can ask for, so that a hostile or broken answer
// cannot park a sync for hours.
inline constexpr std::chrono::milliseconds kMaxRetryAfterWait{60'010};

// The wait a "Retry-After" value asks for: an unsigned decimal number of seconds (one optional
// "+"), times 1000 plus 10 ms, capped at kMaxRetryAfterWait. None for anything else (a date,
// a fraction, a sign, surrounding blanks), and the caller then waits its own pause.
[[nodiscard]] std::optional<std::chrono::milliseconds> retry_after_wait(std::string_view value);

}  // namespace mq::provider::http
