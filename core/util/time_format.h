#pragma once

#include "core/model/result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace mq::util {

// Every time the program keeps is a UTC instant with nanosecond precision.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

[[nodiscard]] Timestamp now_utc();

// "2026-01-02T03:04:05.250+00:00": the form of every database time column.
[[nodiscard]] std::string format_db_time(Timestamp time);
// "2026-01-02T03:04:05.250Z": the form of every time in JSON.
// Both write a fraction only when it is not zero, with 3, 6 or 9 digits (the fewest exact).
[[nodiscard]] std::string format_json_time(Timestamp time);

// Reads an RFC 3339 date and time with any offset ("Z", "z", "+01:00", "-05:30"), a "T", "t"
// or blank between date and time, and an optional fraction (digits past the ninth are
// dropped). Errors are plain texts: "input contains invalid characters", "premature end of
// input", "trailing input" or "input is out of range".
[[nodiscard]] std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// The UTC calendar date "YYYY-MM-DD" of an instant.
[[nodiscard]] std::string format_utc_date(Timestamp time);

}  // namespace mq::util
