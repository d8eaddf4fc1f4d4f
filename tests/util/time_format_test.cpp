/*
 * Checks the conversion between instants and RFC 3339 text in both directions. One instant has two
 * written forms, JSON ending in Z and database ending in +00:00, and both must parse back to the
 * same value. Parsing refuses malformed text and instants outside years 0000 to 9999, each with a
 * fixed message, while formatting brings an instant beyond the range back to the nearer end. The
 * range tests get their instants by parsing, so they depend on the parser being exact.
 */
#include "core/util/time_format.h"

#include <gtest/gtest.h>

namespace mq::util {
namespace {

using namespace std::chrono;

// The sum is formed in std::chrono nanoseconds before it becomes a Timestamp. In 64 bits those
// reach only from 1677 to 2262, so use this for days within that span.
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
  // Fraction digits come in groups of three: 250 milliseconds is .250, not .25, and one
  // microsecond takes six digits.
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
  // The offset is subtracted to reach UTC: 23:30 at +02:00 is 21:30Z, and below 21:30 at -01:30 is
  // 23:00Z. The second text also shows that a space may replace the T and that a lower-case z is
  // accepted.
  EXPECT_EQ(parse_rfc3339("2026-12-15T23:30:00+02:00"), parse_rfc3339("2026-12-15T21:30:00Z"));
  EXPECT_EQ(parse_rfc3339("2026-12-15 21:30:00-01:30"), parse_rfc3339("2026-12-15T23:00:00z"));
  struct Row {
    const char* text;
    const char* error;
  };
  // A missing zone counts as text that ended too early, not as UTC. Month 13 and 30 February are
  // well formed, so they fail on range rather than on characters.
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

// Other devices' manifests may carry any year, and a pause without an end is stored as the
// last second of 9999: the whole range reads, writes, orders and subtracts exactly.
TEST(TimeFormatTest, CoversYearZeroToTheEndOf9999) {
  // The 1677 and 2262 rows lie one nanosecond outside what a signed 64-bit count of nanoseconds
  // since 1970 can hold, so a Timestamp narrowed to that would fail here.
  const struct {
    const char* text;
    const char* db;
    const char* date;
  } rows[] = {
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00", "0000-01-01"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00", "0001-01-01"},
      {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191+00:00", "1677-09-21"},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808+00:00", "2262-04-11"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59+00:00", "9999-12-31"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999+00:00", "9999-12-31"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto time = parse_rfc3339(row.text);
    ASSERT_TRUE(time.has_value()) << time.error();
    EXPECT_EQ(format_json_time(*time), row.text);
    EXPECT_EQ(format_db_time(*time), row.db);
    EXPECT_EQ(format_utc_date(*time), row.date);
    EXPECT_EQ(parse_rfc3339(row.db), *time);
  }
  EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00Z"), kEarliestTimestamp);
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59.999999999Z"), kLatestTimestamp);

  // The span between these two is about 3.2e20 nanoseconds, while a signed 64-bit count ends near
  // 9.2e18, so the subtraction below needs a wider count.
  const Timestamp first = parse_rfc3339("0001-01-01T00:00:00Z").value();
  const Timestamp last = parse_rfc3339("9999-12-31T23:59:59Z").value();
  const Timestamp now = now_utc();
  EXPECT_LT(first, now);
  EXPECT_LT(now, last);
  // 3,652,058 days lie between the two dates.
  EXPECT_EQ(duration_cast<seconds>(last - first), seconds(3'652'058LL * 86'400 + 86'399));
  // 9999 is not a leap year, so 364 days back from 31 December is 1 January.
  EXPECT_EQ(format_json_time(last - hours(24) * 364), "9999-01-01T23:59:59Z");
  EXPECT_EQ(format_json_time(first + seconds(1)), "0001-01-01T00:00:01Z");
}

TEST(TimeFormatTest, RefusesInstantsOutsideTheRangeAndWritesOnlyReadableText) {
  // The range applies to the instant after the offset, not to the written date: 23:59:59 at -00:01
  // falls in year 10000, and 00:59:59.999 at +01:00 is one millisecond before year 0000. A second
  // of 60 is refused too.
  for (const char* text : {"9999-12-31T23:59:59-00:01", "9999-12-31T23:59:60Z", "0000-01-01T00:00:00+00:01",
                           "0000-01-01T00:59:59.999+01:00"}) {
    const auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), "input is out of range") << text;
  }
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59+00:01"), parse_rfc3339("9999-12-31T23:58:59Z"));
  // Arithmetic can step past the ends; the text written then is the nearer end, never a
  // five-digit or negative year that no reader accepts.
  EXPECT_EQ(format_json_time(kLatestTimestamp + hours(1)), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_db_time(kEarliestTimestamp - seconds(1)), "0000-01-01T00:00:00+00:00");
  // 400 days past the end lies in year 10001; the date form is held to the last day just as the
  // two time forms are.
  EXPECT_EQ(format_utc_date(kLatestTimestamp + days(400)), "9999-12-31");
}

TEST(TimeFormatTest, UtcDate) {
  // The date is cut off, not rounded, so a minute before midnight still belongs to the 31st.
  EXPECT_EQ(format_utc_date(at(2026y / December / 31, hours(23) + minutes(59))), "2026-12-31");
}

}  // namespace
}  // namespace mq::util
