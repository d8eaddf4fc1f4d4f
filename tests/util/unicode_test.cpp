#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace mq::util {
namespace {

TEST(UnicodeTest, NormalisesToComposedForm) {
  EXPECT_EQ(to_nfc("cafe\xCC\x81.md"), "caf\xC3\xA9.md");
  EXPECT_TRUE(is_nfc("caf\xC3\xA9"));
  EXPECT_FALSE(is_nfc("cafe\xCC\x81"));
}

TEST(UnicodeTest, FullCaseMapping) {
  EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                          "e"),
            "STRASSE");
  EXPECT_EQ(to_lower_full("\xC3\x89T\xC3\x89 README.MD"), "\xC3\xA9t\xC3\xA9 readme.md");
}

TEST(UnicodeTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \tname\xC2\xA0\n"), "name");  // ideographic space, NBSP
  EXPECT_TRUE(is_blank(" \xE2\x80\x83 "));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(UnicodeTest, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"valid text unchanged", "h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"latin-1 byte", "caf\xE9", "caf" + r},
      {"cut three-byte sequence is one subpart", "a\xE2\x82", "a" + r},
      {"cut sequence followed by ascii", "\xE2\x82z", r + "z"},
      {"overlong lead bytes each replaced", "\xC0\xAF", r + r},
      {"surrogate encoding", "\xED\xA0\x80", r + r + r},
      {"lone continuation bytes", "\x80\x80", r + r},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lossy_utf8(row.bytes), row.expected) << row.name;
    EXPECT_EQ(is_valid_utf8(row.bytes), row.bytes == row.expected) << row.name;
  }
}

TEST(UuidTest, VersionFourInHyphenatedLowerCase) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace mq::util
