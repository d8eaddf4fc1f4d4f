/*
 * Converts between stored text and times or unsigned numbers, turning unreadable text into a
 * fallback value instead of an error.
 */
#include "core/storage/row_values.h"

namespace mq::storage {

util::Timestamp time_or_now(std::string_view stored) {
  auto parsed = util::parse_rfc3339(stored);
  return parsed ? *parsed : util::now_utc();
}

std::optional<util::Timestamp> time_or_absent(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto parsed = util::parse_rfc3339(*stored);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::string> optional_db_time(const std::optional<util::Timestamp>& time) {
  if (!time) return std::nullopt;
  return util::format_db_time(*time);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap. With value 1844674407370955161, digit 5
    // gives the limit 1844674407370955161 and passes as UINT64_MAX, while digit 6 gives
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace mq::storage
