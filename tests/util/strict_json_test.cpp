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
  EXPECT_TRUE(parse_strict_json(nested_arrays(128)).has_value());
}

TEST(StrictJsonTest, RecordsWhereEachValueEnds) {
  const auto document = parse_strict_json_document("{\"a\": {\"b/c\": true},\n \"d\": [1, 22]}");
  ASSERT_TRUE(document.has_value()) << document.error();
  EXPECT_EQ(document->end_of("/a/b~1c"), (TextPosition{1, 18}));
  EXPECT_EQ(document->end_of("/d/1"), (TextPosition{2, 12}));
  EXPECT_EQ(document->end_of(""), (TextPosition{2, 14}));
}

}  // namespace
}  // namespace mq::util
