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

}  // namespace mq::storage
