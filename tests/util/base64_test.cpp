/*
 * Checks base64 encoding and decoding against fixed pairs in both directions, then that malformed
 * text yields no value.
 */
#include "core/util/base64.h"

#include <gtest/gtest.h>

namespace mq::util {
namespace {

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
  struct Row {
    std::string bytes;
    const char* text;
  };
  // The last row passes its length because the leading zero byte would otherwise end the string;
  // its bytes reach both '+' and '/'.
  const Row rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(base64_encode(row.bytes), row.text);
    const auto decoded = base64_decode(row.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, row.bytes);
  }
}

TEST(Base64Test, DecodingIsStrict) {
  // "Zh==" fails for its leftover bits: 'h' is 33, so the four bits past the first byte are 0001,
  // not zero.
  for (const char* text : {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm-v", "Zm_v", "Zm9v\n",
                           " Zm9v", "Zm=v", "Z\xc3\xa9v"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
}

}  // namespace
}  // namespace mq::util
