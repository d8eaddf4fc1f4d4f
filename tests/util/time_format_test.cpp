#include "core/util/time_format.h"

#include <gtest/gtest.h>

namespace mq::util {
namespace {

using namespace std::chrono;

Timestamp at(sys_days day, nanoseconds since_midnight) {
  return Timestamp(day + since_midnight);
}

TEST(TimeFormatTest, WritesTheFewestExactFractionDigits) {
  const sys_days day = 2026y / December / 15;
  struct Row {
    const char* name;
    nanoseconds since_midnight;
    const char* json;
    const char* db;
  };
  const Row rows[] = {
      {"no fraction", hours(21) + minutes(4) + seconds(5), "2026-12-15T21:04:05Z", "2026-12-15T21:04:05+00:00"},
      {"milliseconds", seconds(5) + milliseconds(250), "2026-12-15T00:00:05.250Z", "2026-12-15T00:00:05.250+00:00"},
      {"microseconds", microseconds(1), "2026-12-15T00:00:00.000001Z", "2026-12-15T00:00:00.000001+00:00"},
      {"nanoseconds", nanoseconds(123456789), "2026-12-15T00:00:00.123456789Z", "2026-12-15T00:00:00.123456789+00:00"},
  };
  for (const auto& row : rows) {
    const auto time = at(day, row.since_midnight);
    EXPECT_EQ(format_json_time(time), row.json) << row.name;
    EXPECT_EQ(format_db_time(time), row.db) << row.name;
    EXPECT_EQ(parse_rfc3339(row.json), time) << row.name;
    EXPECT_EQ(parse_rfc3339(row.db), time) << row.name;
  }
}

TEST(TimeFormatTest, ReadsOffsetsAndRefusesMalformedText) {
  EXPECT_EQ(parse_rfc3339("2026-12-15T23:30:00+02:00"), parse_rfc3339("2026-12-15T21:30:00Z"));
  EXPECT_EQ(parse_rfc3339("2026-12-15 21:30:00-01:30"), parse_rfc3339("2026-12-15T23:00:00z"));
  struct Row {
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"2026-12-15", "premature end of input"},
      {"2026-12-15T21:30:00", "premature end of input"},
      {"2026/12/15T21:30:00Z", "input contains invalid characters"},
      {"2026-12-15T21:30:00Zx", "trailing input"},
      {"2026-13-15T21:30:00Z", "input is out of range"},
      {"2026-02-30T21:30:00Z", "input is out of range"},
      {"not a time", "input contains invalid characters"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_rfc3339(row.text);
    ASSERT_FALSE(parsed.has_value()) << row.text;
    EXPECT_EQ(parsed.error(), row.error) << row.text;
  }
}

TEST(TimeFormatTest, UtcDate) {
  EXPECT_EQ(format_utc_date(at(2026y / December / 31, hours(23) + minutes(59))), "2026-12-31");
}

}  // namespace
}  // namespace mq::util
