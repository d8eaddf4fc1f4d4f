#include "core/domain/insight.h"

#include "core/domain/text_lines.h"

#include <gtest/gtest.h>

namespace mq::domain {
namespace {

using Strings = std::vector<std::string>;

TEST(FrontmatterTest, SplitsOnlyAClosedBlockAtTheTop) {
  const auto split = split_frontmatter("  \n---\nglobs: a\n# note\n---\nBody\n");
  ASSERT_TRUE(split.frontmatter.has_value());
  EXPECT_EQ(*split.frontmatter, "globs: a\n# note");
  EXPECT_EQ(split.body, "Body\n");

  EXPECT_EQ(split_frontmatter("---\n---\n").frontmatter, "");
  EXPECT_EQ(split_frontmatter("---\nname: x\n---").body, "");
  for (const char* none : {"---\nname: x\n", "--- x\nname: y\n---\n", "---", "Text\n---\nx\n---\n", ""}) {
    const auto no_block = split_frontmatter(none);
    EXPECT_FALSE(no_block.frontmatter.has_value()) << none;
    EXPECT_EQ(no_block.body, none);
  }
}

TEST(FrontmatterTest, ReadsKeysListsAndSwitches) {
  struct Case {
    const char* text;
    ContextFrontmatter expected;
  };
  const Case cases[] = {
      {"globs: src/api/**/*.ts, src/lib/*.ts\nalwaysApply: false",
       {{"src/api/**/*.ts", "src/lib/*.ts"}, {}, {}, false, {}}},
      {"globs: [\"a/*.ts\", 'b/*.ts']", {{"a/*.ts", "b/*.ts"}, {}, {}, {}, {}}},
      {"globs:\n  - a/*.ts\n  - 'b/*.ts'\n  -\nalways_apply: YES", {{"a/*.ts", "b/*.ts"}, {}, {}, true, {}}},
      {"glob:\nnot a pair\n- kept/*.md\nkey: value\n- not/a/glob", {{"kept/*.md"}, {}, {}, {}, {{"key", "value"}}}},
      {"Description: \"First\"\ndesc: Second\r\ntitle: T\nname:\nalwaysApply: maybe", {{}, "Second", "T", {}, {}}},
      {"alwaysApply: 1\nalwaysApply: perhaps\n# comment: x\nempty:\nurl: http://x",
       {{}, {}, {}, true, {{"url", "http://x"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_context_frontmatter(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(unquote_frontmatter_value("  ' a '  "), "a");
  EXPECT_EQ(unquote_frontmatter_value("\"a'"), "\"a'");
}

TEST(FirstParagraphTest, TakesUpToFourProseLines) {
  struct Case {
    const char* text;
    std::optional<std::string> paragraph;
  };
  const Case cases[] = {
      {"# Title\n\nOne\r\ntwo\n\nThree", "One two"},
      {"```\ncode\n```\n---\n===\nText", "Text"},
      {"a\nb\nc\nd\ne", "a b c d"},
      {"# Only\n## Headings\n", std::nullopt},
      {"", std::nullopt},
      {"\n\n  Indented  \n", "Indented"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_paragraph(c.text), c.paragraph) << c.text;
  }
}

TEST(PlaceholderTest, FindsNamedPlaceholdersOnceInOrder) {
  EXPECT_EQ(extract_template_placeholders("{{ticket_id}} and {{ ticket }} and {{a.b-c}} {{ticket_id}} {{}} {{{x}}}"),
            (Strings{"ticket_id", "a.b-c", "x"}));
  std::string many;
  for (int i = 0; i < 12; ++i) many += "{{p" + std::to_string(i) + "}}";
  EXPECT_EQ(extract_template_placeholders(many).size(), 10u);
}

TEST(RelatedFilesTest, RelatesByFolderSkillsGuidesAndStems) {
  struct Case {
    const char* path;
    Strings known;
    Strings related;
  };
  const Case cases[] = {
      {".agents/skills/x/SKILL.md",
       {".agents/AGENTS.md", ".agents/rules.md", "CLAUDE.md"},
       {".agents/AGENTS.md", "CLAUDE.md"}},
      {".cursor/rules/api.mdc", {".cursor/rules/style.mdc", ".cursor/rules/api.mdc"}, {".cursor/rules/style.mdc"}},
      {"docs/api.md", {"src/api-client.md", "src/ap.md", "x/other.md"}, {"src/ap.md", "src/api-client.md"}},
      {"ab.md", {"abc.md", "x/ab"}, {}},
      {".agents/skills/a/SKILL.md",
       {".agents/skills/b/run.md", "AGENTS.md", "CLAUDE.md"},
       {".agents/skills/b/run.md", "AGENTS.md", "CLAUDE.md"}},
      {"docs\\guide.md", {"docs\\faq.md", "docs/faq.md"}, {"docs/faq.md"}},
      {"top.md", {"other.md", "toplevel.txt"}, {"toplevel.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(related_context_files(c.path, c.known), c.related) << c.path;
  }
}

TEST(HeadingsTest, CollectsLevelsOneToFourOutsideFences) {
  const std::string text =
      "---\n# comment in frontmatter\n---\n#Title\n##### five\n```\n# code\n```\n  ## Sub  \n#\n####   Deep";
  const std::vector<TextHeading> expected = {
      {1, "comment in frontmatter", 2}, {1, "Title", 4}, {2, "Sub", 9}, {4, "Deep", 11}};
  EXPECT_EQ(collect_headings(text), expected);
  std::string many;
  for (int i = 0; i < 60; ++i) many += "# h\n";
  EXPECT_EQ(collect_headings(many).size(), 50u);
}

TEST(TextCountsTest, CountsLinesAndWords) {
  EXPECT_EQ(count_text_lines(""), 0u);
  EXPECT_EQ(count_text_lines("a"), 1u);
  EXPECT_EQ(count_text_lines("a\nb\n"), 2u);
  EXPECT_EQ(count_text_lines("a\r\nb\r\n"), 2u);
  EXPECT_EQ(count_text_lines("\n"), 1u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("  one\ttwo\u3000three\n"), 3u);
  EXPECT_EQ(count_words(std::string(300'000, 'a').replace(0, 0, "")), 1u);
  std::string words;
  for (int i = 0; i < 100'010; ++i) words += "w ";
  EXPECT_EQ(count_words(words), 100'000u);
}

}  // namespace
}  // namespace mq::domain
