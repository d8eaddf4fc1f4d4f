/*
 * Checks the helpers that turn parsed JSON into typed values and word the errors, mostly by
 * comparing the exact message. A small sample record takes the path of a real one: the text is
 * parsed strictly, the record's reader makes sure it has an object, and an ObjectReader fills the
 * fields and reports the first fault. The Location handed along adds the line and column; an empty
 * one, used for values that did not come from a text, adds nothing. The enumeration and integer
 * readers are called directly on values, so their messages carry no position.
 */
#include "core/model/json_reader.h"

#include <gtest/gtest.h>

namespace mq::model::json {
namespace {

struct Sample {
  bool flag = false;
  uint64_t count = 0;
  std::optional<std::string> label;
};

// The check for an object comes first so that a wrong value is reported under the record's name.
// The order of the calls below matters too: when several required members are missing, the one
// declared first is named.
ReadResult<Sample> read_sample(const Json& value, const Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(invalid_type(value, "struct Sample")));
  Sample sample;
  auto read = ObjectReader(value, where)
                  .required("flag", into(sample.flag))
                  .required("count", into(sample.count))
                  .optional("label", into(sample.label))
                  .run();
  // The error is passed on as it is, since the ObjectReader was given the location. A sample that
  // was filled only in part is dropped here and never reaches the caller.
  if (!read) return std::unexpected(read.error());
  return sample;
}

ReadResult<Sample> read_sample_text(std::string_view text) {
  return read_text<Sample>(text, read_sample);
}

TEST(JsonReaderTest, DescribesFoundValues) {
  EXPECT_EQ(describe_value(Json(true)), "boolean `true`");
  EXPECT_EQ(describe_value(Json(-3)), "integer `-3`");
  // A whole floating point number keeps its ".0" in the message; otherwise a refused 2.0 would
  // look like an integer that ought to have been accepted.
  EXPECT_EQ(describe_value(Json(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe_value(Json(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe_value(Json("manual")), "string \"manual\"");
  EXPECT_EQ(describe_value(Json(nullptr)), "unit value");
  EXPECT_EQ(describe_value(Json::array()), "sequence");
  EXPECT_EQ(describe_value(Json::object()), "map");
  // Two allowed names are joined by "or", while three are listed after "one of".
  EXPECT_EQ(unknown_variant("x", {"app", "global"}), "unknown variant `x`, expected `app` or `global`");
  EXPECT_EQ(unknown_variant("M", {"manual", "interval", "immediate"}),
            "unknown variant `M`, expected one of `manual`, `interval`, `immediate`");
}

TEST(JsonReaderTest, RecordReadingFromTextPlacesErrors) {
  struct Row {
    const char* name;
    const char* text;
    const char* error;
  };
  // The column is that of the last character read. In the first row the 1 of -1 is the 11th
  // character, and the bad flag after it is not reported. A missing member is noticed only at the
  // closing brace, column 13 for {"flag":true}. A repeated key is reported at its own closing
  // quote, column 19, before its value is read.
  const Row rows[] = {
      {"first bad member in text order wins", R"({"count":-1,"flag":3})",
       "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"missing member reported at the end of the object", R"({"flag":true})",
       "missing field `count` at line 1 column 13"},
      {"missing members in declaration order", R"({"label":null})", "missing field `flag` at line 1 column 14"},
      {"wrong type of the whole value", R"("text")",
       "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
      {"syntax error from the strict reader", R"({"flag":true,"flag":true})",
       "duplicate field `flag` at line 1 column 19"},
  };
  for (const auto& row : rows) {
    const auto read = read_sample_text(row.text);
    ASSERT_FALSE(read.has_value()) << row.name;
    EXPECT_EQ(read.error(), row.error) << row.name;
  }
}

TEST(JsonReaderTest, UnknownMembersAreSkippedAndArgumentsHaveNoPosition) {
  const auto read = read_sample_text(R"({"other":{"deep":[1,2]},"count":7,"flag":false,"label":"x"})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->count, 7u);
  EXPECT_EQ(read->label, "x");

  // The same reader is run on a parsed value with an empty Location, and the message ends without
  // a position. The number 1 is not taken for true.
  const auto argument = read_sample(Json::parse(R"({"flag":1,"count":1})"), Location{});
  ASSERT_FALSE(argument.has_value());
  EXPECT_EQ(argument.error(), "invalid type: integer `1`, expected a boolean");
}

// A variant without content can be written as a bare string or as an object with that one key and
// null under it. The result is the position in names, so "global" gives 1.
TEST(JsonReaderTest, ReadsEnumerationValuesInTheirExternalForm) {
  const std::vector<std::string_view> names{"app", "global"};
  struct Row {
    const char* json;
    const char* outcome;  // the index read, or the error text
  };
  const Row rows[] = {
      {R"("global")", "1"},
      {R"({"app":null})", "0"},
      {R"("Global")", "unknown variant `Global`, expected `app` or `global`"},
      {R"({"other":null})", "unknown variant `other`, expected `app` or `global`"},
      {R"({"app":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"app":null,"global":null})", "invalid value: map, expected map with a single key"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
      {R"(null)", "invalid type: unit value, expected string or map"},
      {R"(["app"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& row : rows) {
    const auto read = read_unit_variant(Json::parse(row.json), names);
    // A success is turned into the index as text, so that one column of the table can hold either
    // outcome.
    EXPECT_EQ(read ? std::to_string(*read) : read.error(), row.outcome) << row.json;
  }

  // Unlike the reader above, this one does not insist on null under the key: it hands back the
  // index and a pointer to the value, and leaves reading that value to the caller.
  const Json tagged = Json::parse(R"({"custom":"x"})");
  const auto tag = read_variant_tag(tagged, {"file", "custom"});
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->index, 1u);
  ASSERT_NE(tag->payload, nullptr);
  EXPECT_EQ(*tag->payload, "x");
}

TEST(JsonReaderTest, U32RefusesWhatDoesNotFit) {
  // 4294967295 is 2^32 - 1, the last value that fits. A 1.0 is refused by its type although its
  // value is whole.
  EXPECT_EQ(read_u32(Json(4294967295u)).value(), 4294967295u);
  EXPECT_EQ(read_u32(Json(4294967296u)).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_u32(Json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_u32(Json(1.0)).error(), "invalid type: floating point `1.0`, expected u32");
}

// The parser keeps large non-negative numbers unsigned; they must not wrap into the signed range.
TEST(JsonReaderTest, I64RefusesWhatDoesNotFit) {
  EXPECT_EQ(read_i64(Json::parse("9223372036854775807")).value(), INT64_MAX);
  EXPECT_EQ(read_i64(Json::parse("-9223372036854775808")).value(), INT64_MIN);
  // One past the signed maximum, a plain conversion would turn this number into the smallest
  // negative one, and 18446744073709551615 below into -1.
  EXPECT_EQ(read_i64(Json::parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_i64(Json::parse("18446744073709551615")).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_FALSE(read_i64(Json::parse("1.5")).has_value());
}

TEST(JsonReaderTest, CompactTextNeverFailsOnBadBytes) {
  EXPECT_EQ(to_compact_text(Json::parse(R"({"a":[1,"\u00e9"]})")), "{\"a\":[1,\"\xc3\xa9\"]}");
  // The byte 0xff cannot occur in UTF-8. It is written as the replacement character U+FFFD, the
  // bytes ef bf bd, instead of making the call fail.
  EXPECT_EQ(to_compact_text(Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace mq::model::json
