/*
 * Writes UTC timestamps as text and reads RFC 3339 text back into them. Both full formats share
 * format_with_suffix and differ only in how they spell the zero offset; parse_rfc3339 accepts
 * either. Writing pulls a time outside the supported range to the nearer limit, while reading
 * refuses it. The parser takes the fields in fixed order through Cursor and checks their ranges
 * only once the whole text has matched, apart from the offset's, which is checked as soon as it is
 * read.
 */
#include "core/util/time_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace mq::util {
namespace {

using namespace std::chrono;

// Times are written digit by digit: every stored row and every record written as JSON carries
// them, and a format call per time was a large part of writing a listing.
void append_digits(std::string& out, long long value, int width) {
  // Digits come out last first and are then written in reverse. The value must not be negative, as
  // the remainders would not be digits. `width` is a minimum: 7 at width 2 gives "07", and longer
  // values are not cut.
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 20);
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}

// ".123", ".123456" or ".123456789": the shortest of the three that holds the fraction.
void append_fraction(std::string& out, nanoseconds fraction) {
  const auto ns = fraction.count();
  if (ns == 0) return;
  out += '.';
  // The padding keeps the fraction's leading zeros: 1'500'000 ns is not whole milliseconds, so it
  // is written as 1500 at width 6, ".001500".
  if (ns % 1'000'000 == 0) {
    append_digits(out, ns / 1'000'000, 3);
  } else if (ns % 1'000 == 0) {
    append_digits(out, ns / 1'000, 6);
  } else {
    append_digits(out, ns, 9);
  }
}

Timestamp clamped(Timestamp time) {
  return std::clamp(time, kEarliestTimestamp, kLatestTimestamp);
}

std::string format_with_suffix(Timestamp time, std::string_view suffix) {
  time = clamped(time);
  // floor rounds towards the past, so the time of day is not negative even before 1970: one second
  // before the epoch is 23:59:59 on 1969-12-31.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{duration_cast<nanoseconds>(time - day)};
  std::string text;
  // The longest form with a four-digit year takes 35 characters: 19 for date and time, 10 for the
  // fraction and 6 for "+00:00".
  text.reserve(36);
  append_digits(text, static_cast<int>(date.year()), 4);
  text += '-';
  append_digits(text, static_cast<unsigned>(date.month()), 2);
  text += '-';
  append_digits(text, static_cast<unsigned>(date.day()), 2);
  text += 'T';
  append_digits(text, clock.hours().count(), 2);
  text += ':';
  append_digits(text, clock.minutes().count(), 2);
  text += ':';
  append_digits(text, clock.seconds().count(), 2);
  append_fraction(text, clock.subseconds());
  text += suffix;
  return text;
}

// A small cursor over the text that reports the parser's fixed error texts.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  std::optional<char> peek() const { return at_end() ? std::nullopt : std::optional<char>(text_[pos_]); }

  // Reads exactly `count` digits, with no sign or space allowed. The callers ask for at most four,
  // so the int cannot overflow.
  std::expected<int, std::string> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return std::unexpected("premature end of input");
      const char c = text_[pos_];
      if (c < '0' || c > '9') return std::unexpected("input contains invalid characters");
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  std::expected<void, std::string> expect_one_of(std::string_view accepted) {
    if (at_end()) return std::unexpected("premature end of input");
    if (accepted.find(text_[pos_]) == std::string_view::npos) {
      return std::unexpected("input contains invalid characters");
    }
    ++pos_;
    return {};
  }

  // The fraction after a '.': at least one digit; nanoseconds kept, the rest dropped.
  std::expected<nanoseconds, std::string> fraction() {
    int64_t ns = 0;
    int count = 0;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Digits past the ninth are consumed and counted but do not change the value, so the
      // fraction is cut, not rounded. A shorter one is scaled up below: ".5" is 5 times ten eight
      // times over, 500'000'000 ns.
      if (count < 9) ns = ns * 10 + (text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count == 0) return std::unexpected(at_end() ? "premature end of input" : "input contains invalid characters");
    for (int i = count; i < 9; ++i) ns *= 10;
    return nanoseconds(ns);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Gives the value of an expected, or returns its error from the enclosing function, which must
// itself return an expected with a string error. It relies on the statement expressions of GCC and
// Clang.
#define MQ_TIME_TRY(expr)                                                  \
  ({                                                                       \
    auto mq_time_result_ = (expr);                                         \
    if (!mq_time_result_) return std::unexpected(mq_time_result_.error()); \
    *mq_time_result_;                                                      \
  })

}  // namespace

Timestamp now_utc() {
  return time_point_cast<nanoseconds>(system_clock::now());
}

std::string format_db_time(Timestamp time) {
  return format_with_suffix(time, "+00:00");
}

std::string format_json_time(Timestamp time) {
  return format_with_suffix(time, "Z");
}

std::string format_utc_date(Timestamp time) {
  const year_month_day date{floor<days>(clamped(time))};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  const int y = MQ_TIME_TRY(in.digits(4));
  if (auto r = in.expect_one_of("-"); !r) return std::unexpected(r.error());
  const int mo = MQ_TIME_TRY(in.digits(2));
  if (auto r = in.expect_one_of("-"); !r) return std::unexpected(r.error());
  const int d = MQ_TIME_TRY(in.digits(2));
  if (auto r = in.expect_one_of("Tt "); !r) return std::unexpected(r.error());
  const int h = MQ_TIME_TRY(in.digits(2));
  if (auto r = in.expect_one_of(":"); !r) return std::unexpected(r.error());
  const int mi = MQ_TIME_TRY(in.digits(2));
  if (auto r = in.expect_one_of(":"); !r) return std::unexpected(r.error());
  int s = MQ_TIME_TRY(in.digits(2));
  nanoseconds fraction{0};
  if (in.peek() == '.') {
    (void)in.expect_one_of(".");
    fraction = MQ_TIME_TRY(in.fraction());
  }
  // A zone is required, as a time without one names no instant. This check also makes it valid to
  // read the sign through peek below.
  if (in.at_end()) return std::unexpected("premature end of input");
  minutes offset{0};
  if (in.peek() == 'Z' || in.peek() == 'z') {
    (void)in.expect_one_of("Zz");
  } else {
    const char sign = *in.peek();
    if (auto r = in.expect_one_of("+-"); !r) return std::unexpected(r.error());
    const int oh = MQ_TIME_TRY(in.digits(2));
    if (auto r = in.expect_one_of(":"); !r) return std::unexpected(r.error());
    const int om = MQ_TIME_TRY(in.digits(2));
    if (oh > 23 || om > 59) return std::unexpected("input is out of range");
    offset = hours(oh) + minutes(om);
    if (sign == '-') offset = -offset;
  }
  if (!in.at_end()) return std::unexpected("trailing input");

  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // date.ok() refuses days the month does not have, such as 30 February. Second 60 is let through
  // in any minute.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::unexpected("input is out of range");
  // For example 12:30:60.5 becomes 59 seconds plus a fraction of 1.5 seconds, which sums to
  // 12:31:00.5.
  if (s == 60) s = 59, fraction += seconds(1);  // a leap second folds into the next second
  // Summed in the 128-bit count: near the ends of the range 64 bits of nanoseconds overflow.
  const Timestamp utc = Timestamp(sys_days(date)) + hours(h) + minutes(mi) + seconds(s) + fraction - offset;
  // Tested after the offset is taken off, so it is the UTC instant that must fit, not the local
  // time as written.
  if (!in_timestamp_range(utc)) return std::unexpected("input is out of range");
  return utc;
}

}  // namespace mq::util
