#include "core/domain/glob.h"

#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <vector>

namespace mq::domain {
namespace {

struct MatchCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(GlobPatternTest, MatchesWholePathsByTheSelectionRules) {
  const MatchCase cases[] = {
      // '*' crosses '/', and a leading dot needs no literal match.
      {"*.md", "AGENTS.md", true},
      {"*.md", "docs/deep/AGENTS.md", true},
      {"*.md", ".hidden.md", true},
      {"*.md", "AGENTS.mdx", false},
      {"docs/*", "docs/a/b.md", true},
      {"*", "", true},
      // '?' is exactly one character, '/' and multi-byte characters included.
      {"a?c", "abc", true},
      {"a?c", "a/c", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},
      {"??", "\xE2\x82\xAC", false},
      {"*??", "\xE2\x82\xAC", false},
      {"*??", "a\xE2\x82\xAC", true},
      // '**' as a whole segment stands for zero or more segments.
      {"**/scratch", "scratch", true},
      {"**/scratch", "x/y/scratch", true},
      {"**/scratch", "xscratch", false},
      {"**/scratch", "scratch/a.md", false},
      {"scratch/**", "scratch/a.md", true},
      {"scratch/**", "scratch/x/y.md", true},
      {"scratch/**", "scratch", false},
      {"scratch/**", "scratchy/a.md", false},
      {".agents/**/*", ".agents/a.md", true},
      {".agents/**/*", ".agents/skills/review/SKILL.md", true},
      {".agents/**/*", "docs/.agents/a.md", false},
      {".agents/**/*", ".agents", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**", "any/path/at/all", true},
      // Character classes: ranges, negation, ']' as first member, unicode members.
      {"[abc].md", "b.md", true},
      {"[abc].md", "d.md", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[\xC3\xA9]", "\xC3\xA9", true},
      {"[!e]", "\xC3\xA9", true},
      // Case-sensitive, whole-path matching.
      {"AGENTS.md", "agents.md", false},
      {"AGENTS.md", "docs/AGENTS.md", false},
      {"*.bak", "x.bak", true},
  };
  for (const auto& c : cases) {
    const auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.path), c.matches) << "pattern '" << c.pattern << "' path '" << c.path << "'";
  }
}

TEST(GlobPatternTest, RefusesPartialDoubleStarsAndUnclosedBrackets) {
  for (const char* bad : {"a**", "**a", "a/**b", "x**/y", "***", "[abc", "[!", "[]", "a/[b-"}) {
    EXPECT_ERROR_CODE(GlobPattern::compile(bad), ErrorCode::ValidationError);
  }
  for (const char* good : {"**", "**/", "a/**", "**/*", "[*]", "a]b", "!x"}) {
    EXPECT_OK(GlobPattern::compile(good));
  }
}

// A name the user chose is matched as it is spelled, whatever pattern characters it holds.
TEST(GlobPatternTest, ALiteralMatchesItsOwnTextAlone) {
  const struct {
    const char* text;
    std::vector<const char*> others;
  } cases[] = {
      {"docs/rules[v2].md", {"docs/rulesv.md", "docs/rules2.md"}},
      {"docs/a*b.md", {"docs/aXb.md", "docs/ab.md", "docs/a/b.md"}},
      {"docs/what?.md", {"docs/whatX.md", "docs/what.md"}},
      {"docs/{x}.md", {"docs/x.md"}},
      {"[!]]*?[", {"a", "]"}},
      {"**/x", {"a/x", "x"}},
      {"plain/name.md", {"plain/name.mdx"}},
  };
  for (const auto& c : cases) {
    const auto pattern = ASSERT_OK(GlobPattern::compile(glob_literal(c.text)));
    EXPECT_TRUE(pattern.matches(c.text)) << c.text;
    for (const char* other : c.others) EXPECT_FALSE(pattern.matches(other)) << c.text << " vs " << other;
  }
  EXPECT_EQ(glob_literal("plain/name.md"), "plain/name.md");
}

TEST(GlobPatternTest, ManyStarsStayFastOnLongPaths) {
  const auto pattern = ASSERT_OK(GlobPattern::compile("*a*a*a*a*a*a*a*a*b"));
  EXPECT_FALSE(pattern.matches(std::string(4000, 'a')));
}

}  // namespace
}  // namespace mq::domain
