#pragma once

#include "core/result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace mq::util {

// Nanoseconds in 128 bits: a 64-bit count only reaches the years 1677 to 2262, while the
// times the program reads (other devices' manifests, a pause without an end) may be any
// instant from 0000-01-01 to 9999-12-31. Arithmetic with the usual chrono durations works
// as with any sys_time.
using TimestampDuration = std::chrono::duration<__int128, std::nano>;
using Timestamp = std::chrono::sys_time<TimestampDuration>;

// The first and last instant every time form can hold ("0000-01-01T00:00:00Z" and
// "9999-12-31T23:59:59.999999999Z").
inline constexpr Timestamp kEarliestTimestamp{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
inline constexpr Timestamp kLatestTimestamp =
    Timestamp{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}} - TimestampDuration{1};

[[nodiscard]] constexpr bool in_timestamp_range(Timestamp time) {
  return time >= kEarliestTimestamp && time <= kLatestTimestamp;
}

[[nodiscard]] Timestamp now_utc();

// "2026-01-02T03:04:05.250+00:00": the form of every database time column.
[[nodiscard]] std::string format_db_time(Timestamp time);
// "2026-01-02T03:04:05.250Z": the form of every time in JSON.
// Both write a fraction only when it is not zero, with 3, 6 or 9 digits (the fewest exact).
// A time outside the range above is written as the nearer end of the range, so that what is
// written can always be read back.
[[nodiscard]] std::string format_json_time(Timestamp time);

// Reads an RFC 3339 date and time with any offset ("Z", "z", "+01:00", "-05:30"), a "T", "t"
// or blank between date and time, and an optional fraction (digits past the ninth are
// dropped). Errors are plain texts: "input contains invalid characters", "premature end of
// input", "trailing input" or "input is out of range" (also for an instant that the offset
// moves outside 0000-01-01 .. 9999-12-31 UTC).
[[nodiscard]] std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// The UTC calendar date "YYYY-MM-DD" of an instant.
[[nodiscard]] std::string format_utc_date(Timestamp time);

}  // namespace mq::util
