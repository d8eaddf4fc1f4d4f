/*
 * Pins down a strict JSON reader: which texts it refuses, the exact error wording, and the line
 * and column it reports. Accepted texts are dumped again or asked, by JSON Pointer, where a value
 * ends. Lines count from 1, and a column is the number of bytes read on that line, so column 0
 * means nothing was read yet. The large inputs compute their expected columns from the length of
 * the text built so far.
 */
#include "core/util/strict_json.h"

#include <gtest/gtest.h>

namespace mq::util {
namespace {

std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(StrictJsonTest, RefusesWithPositionedErrors) {
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  };
  // Each column is that of the byte at which the reader gives up. A repeated key is noticed at its
  // closing quote: in {"a":1,"a":2} the second key spans bytes 8 to 10, hence column 10. "nope"
  // fails at column 2, since n could still begin null but o cannot follow it. Text that just ends
  // reports the last byte read, such as 6 for {"a":1.
  const Row rows[] = {
      {"trailing character after value", "{} x", "trailing characters at line 1 column 4"},
      {"trailing character on a later line", "{\"a\":1}\n\n  ]", "trailing characters at line 3 column 3"},
      {"second value", "1 2", "trailing characters at line 1 column 3"},
      {"duplicate key", R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"duplicate key in nested object", "{\"x\":{\n\"k\":true,\"k\":false}}",
       "duplicate field `k` at line 2 column 12"},
      {"nesting of 129 levels", nested_arrays(129), "recursion limit exceeded at line 1 column 129"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"unterminated object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
      {"raw control character in string", "\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"bare word", "nope", "expected ident at line 1 column 2"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_strict_json(row.text);
    ASSERT_FALSE(parsed.has_value()) << row.name;
    EXPECT_EQ(parsed.error(), row.error) << row.name;
  }
}

TEST(StrictJsonTest, AcceptsOneValueWithTrailingWhiteSpace) {
  const auto parsed = parse_strict_json(" {\"b\":[1,-2,3.5,\"\\u00e9\\ud83d\\ude00\"],\"a\":null} \r\n\t ");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Key order is kept as written.
  EXPECT_EQ(parsed->dump(), "{\"b\":[1,-2,3.5,\"\xC3\xA9\xF0\x9F\x98\x80\"],\"a\":null}");
  // The deepest nesting accepted; the refusal table holds the other side of the limit, 129.
  EXPECT_TRUE(parse_strict_json(nested_arrays(128)).has_value());
}

TEST(StrictJsonTest, RecordsWhereEachValueEnds) {
  const auto document = parse_strict_json_document("{\"a\": {\"b/c\": true},\n \"d\": [1, 22]}");
  ASSERT_TRUE(document.has_value()) << document.error();
  // A position is that of the value's last byte, here the e of true. In a pointer ~1 stands for a
  // slash inside a key, so b~1c finds "b/c".
  EXPECT_EQ(document->end_of("/a/b~1c"), (TextPosition{1, 18}));
  EXPECT_EQ(document->end_of("/d/1"), (TextPosition{2, 12}));
  EXPECT_EQ(document->end_of(""), (TextPosition{2, 14}));
}

TEST(StrictJsonTest, FindsWhereAValueEndsForEveryKindOfPointer) {
  // The string under "x" holds an escaped quote, a brace and a bracket, so a search for ends that
  // ignored quoting would stop inside it. Its real closing quote is byte 44; the object, array and
  // outer object then close at 45, 46 and 47.
  const std::string text =
      "{\"a\": {\"b/c\": true, \"~k\": [10, {\"x\": \"s\\\"}]\"}]},\n"
      " \"d\": [1, 22, [], {}],\n"
      " \"\\u0065\": null, \"n\": -1.5e3}";
  const auto document = parse_strict_json_document(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  const struct {
    const char* pointer;
    TextPosition end;
  } rows[] = {
      {"", {3, 29}},
      {"/a", {1, 47}},
      {"/a/b~1c", {1, 18}},
      {"/a/~0k", {1, 46}},
      {"/a/~0k/0", {1, 29}},
      {"/a/~0k/1/x", {1, 44}},
      {"/d", {2, 21}},
      {"/d/1", {2, 12}},
      {"/d/2", {2, 16}},
      {"/d/3", {2, 20}},
      {"/e", {3, 15}},  // the key was written as an escape
      {"/n", {3, 28}},
      // Pointers that name no value.
      {"/missing", {1, 0}},
      {"/d/4", {1, 0}},
      {"/d/01x", {1, 0}},
      {"/d/-1", {1, 0}},
      {"/n/0", {1, 0}},
      {"/a/b~1c/x", {1, 0}},
      {"no-slash", {1, 0}},
  };
  for (const auto& row : rows) EXPECT_EQ(document->end_of(row.pointer), row.end) << row.pointer;
}

// Large objects and long keys: repeats are still found, with the position of the repeat,
// and reading keeps nothing per value.
TEST(StrictJsonTest, ReadsLargeObjectsAndLongKeys) {
  std::string wide = "{";
  // The closing brace is left off, so wide.size() is also the column of the last digit of the last
  // value, all of the text being on one line.
  for (int i = 0; i < 20'000; ++i) wide += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
  const auto accepted = parse_strict_json_document(wide + "}");
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(accepted->value.size(), 20'000u);
  EXPECT_EQ(accepted->value.at("k19999"), 19'999);
  EXPECT_EQ(accepted->end_of("/k19999"), (TextPosition{1, wide.size()}));

  const std::string repeated = wide + ",\"k\\u0031\":0}";
  const auto refused = parse_strict_json(repeated);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "duplicate field `k1` at line 1 column " + std::to_string(wide.size() + 10));

  const std::string key(20'000, 'x');
  std::string zeros = "{\"" + key + "\":[0";
  for (int i = 1; i < 10'000; ++i) zeros += ",0";
  const auto long_key = parse_strict_json_document(zeros + "]}");
  ASSERT_TRUE(long_key.has_value()) << long_key.error();
  EXPECT_EQ(long_key->value.at(key).size(), 10'000u);
  EXPECT_EQ(long_key->end_of("/" + key + "/9999"), (TextPosition{1, zeros.size()}));
}

}  // namespace
}  // namespace mq::util
