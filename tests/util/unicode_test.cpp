/*
 * Checks Unicode text helpers and UUID generation against fixed expectations. Non-ASCII text is
 * written as UTF-8 byte escapes, so composed and decomposed spellings stay distinct whatever the
 * source encoding. The case-folding and lossy-decoding tests run over tables, and the UUID test
 * checks form and uniqueness over a batch.
 */
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mq::util {
namespace {

TEST(UnicodeTest, NormalisesToComposedForm) {
  // The bytes CC 81 are a combining acute accent, so e plus accent (three bytes) becomes the
  // single two-byte character C3 A9.
  EXPECT_EQ(to_nfc("cafe\xCC\x81.md"), "caf\xC3\xA9.md");
  EXPECT_TRUE(is_nfc("caf\xC3\xA9"));
  EXPECT_FALSE(is_nfc("cafe\xCC\x81"));
}

TEST(UnicodeTest, FullCaseMapping) {
  // The literal is split because a hex escape takes in every hex digit after it: the e would join
  // \x9F. The sharp s grows into two letters, so the mapping cannot work one character to one.
  EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                          "e"),
            "STRASSE");
  EXPECT_EQ(to_lower_full("\xC3\x89T\xC3\x89 README.MD"), "\xC3\xA9t\xC3\xA9 readme.md");
}

// Every spelling that differs only in letter case folds to one text, composed or not; texts
// that differ otherwise stay apart.
TEST(UnicodeTest, CaseFoldingGivesOneFormPerName) {
  const std::vector<std::vector<std::string>> same = {
      {"Review.mdc", "review.mdc", "REVIEW.MDC"},
      {"\xC3\x9C"
       "berblick.md",
       "\xC3\xBC"
       "berblick.md",
       "U\xCC\x88"
       "berblick.md",
       "\xC3\x9C"
       "BERBLICK.MD"},
      {"Stra\xC3\x9F"
       "e.md",
       "STRASSE.md", "strasse.md"},
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1.md", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1.md"},
  };
  for (const auto& spellings : same) {
    for (const auto& spelling : spellings) EXPECT_EQ(fold_case(spelling), fold_case(spellings.front())) << spelling;
  }
  EXPECT_EQ(fold_case("AGENTS.md"), "agents.md");
  EXPECT_NE(fold_case("review.mdc"), fold_case("review.md"));
  // Folding removes case but keeps the diaeresis.
  EXPECT_NE(fold_case("\xC3\xBC"
                      "berblick.md"),
            fold_case("uberblick.md"));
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
  // E2 82 is a valid start of a three-byte sequence, so it yields one replacement. ED cannot be
  // followed by A0, so ED, A0 and 80 each yield their own.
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
    // Valid input must come back unchanged, so a row whose two strings differ also marks its bytes
    // as invalid.
    EXPECT_EQ(is_valid_utf8(row.bytes), row.bytes == row.expected) << row.name;
  }
}

TEST(UuidTest, VersionFourInHyphenatedLowerCase) {
  // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx, lower-case hexadecimal.
  const auto has_form = [](const std::string& id) {
    // The length test comes first so that indexes 14 and 19 exist.
    if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos)
      return false;
    for (size_t i = 0; i < id.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Rejects both a missing hyphen and a misplaced one.
      if (dash != (id[i] == '-')) return false;
      if (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = new_uuid_v4();
    EXPECT_TRUE(has_form(id)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so one repeated id would leave 99.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace mq::util
