/*
 * Turns the text and path of a context file into facts and checks each against a literal
 * expectation: first the small helpers on their own, then the classifier, which reports such facts
 * together as one insight. Tables of inputs run through one call each, and a mismatch names its
 * input because the whole table shares one loop body. The second namespace block can use the
 * Strings alias of the first, since unnamed namespaces in one translation unit are the same
 * namespace.
 */
#include "core/domain/insight.h"

#include "core/domain/text_lines.h"

#include <gtest/gtest.h>

#include <tuple>

namespace mq::domain {
namespace {

using Strings = std::vector<std::string>;

// Only blank lines may stand before the opening dashes, and a second line of dashes must close the
// block. The frontmatter comes back without its fences and final newline; the body starts right
// after the closing line.
TEST(FrontmatterTest, SplitsOnlyAClosedBlockAtTheTop) {
  const auto split = split_frontmatter("  \n---\nglobs: a\n# note\n---\nBody\n");
  ASSERT_TRUE(split.frontmatter.has_value());
  EXPECT_EQ(*split.frontmatter, "globs: a\n# note");
  EXPECT_EQ(split.body, "Body\n");

  // An empty block is still a block: an optional without a value would not equal the empty string.
  EXPECT_EQ(split_frontmatter("---\n---\n").frontmatter, "");
  EXPECT_EQ(split_frontmatter("---\nname: x\n---").body, "");
  // Each text misses one condition: no closing line, words after the opening dashes, an opening
  // line alone, prose ahead of the block, nothing at all. The body must then be the whole input,
  // so that no text is lost.
  for (const char* none : {"---\nname: x\n", "--- x\nname: y\n---\n", "---", "Text\n---\nx\n---\n", ""}) {
    const auto no_block = split_frontmatter(none);
    EXPECT_FALSE(no_block.frontmatter.has_value()) << none;
    EXPECT_EQ(no_block.body, none);
  }
}

TEST(FrontmatterTest, ReadsKeysListsAndSwitches) {
  struct Case {
    const char* text;
    // Filled by position: globs, description, title, the always-apply switch, then leftover key
    // and value pairs. For the switch, {} means not given or not understood, which differs from
    // false.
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
  // White space goes both outside and inside the quotes. Quotes that do not pair stay part of the
  // value.
  EXPECT_EQ(unquote_frontmatter_value("  ' a '  "), "a");
  EXPECT_EQ(unquote_frontmatter_value("\"a'"), "\"a'");
}

// Headings, fenced code and lines of dashes or equals signs are passed over until prose begins; a
// blank line or the fourth line ends it. Lines are joined with one space, so of the lines a to e
// the result is "a b c d". Text without prose gives no value, not an empty string.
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

// Spaces inside the braces rule a placeholder out, so {{ ticket }} is ignored, as is the empty
// pair. The repeated ticket_id is reported once, at its first position.
TEST(PlaceholderTest, FindsNamedPlaceholdersOnceInOrder) {
  EXPECT_EQ(extract_template_placeholders("{{ticket_id}} and {{ ticket }} and {{a.b-c}} {{ticket_id}} {{}} {{{x}}}"),
            (Strings{"ticket_id", "a.b-c", "x"}));
  std::string many;
  // The twelve names differ because repeats collapse: one name twelve times would give a single
  // result and not reach the limit of ten.
  for (int i = 0; i < 12; ++i) many += "{{p" + std::to_string(i) + "}}";
  EXPECT_EQ(extract_template_placeholders(many).size(), 10u);
}

// Files relate through a shared folder, between skills, from a skill to a guide such as AGENTS.md,
// or when one stem begins the other. Results are sorted, use forward slashes and hold no
// duplicates, so both spellings of docs/faq.md give one entry. The file itself is left out.
TEST(RelatedFilesTest, RelatesByFolderSkillsGuidesAndStems) {
  struct Case {
    const char* path;
    Strings known;
    Strings related;
  };
  // Lying together in the top folder is not enough, as other.md beside top.md shows. For
  // docs/api.md the stem ap is a beginning of api, and api of api-client, so both match; yet the
  // two-letter stem ab matches neither abc.md nor x/ab.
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
  using Heading = std::tuple<uint64_t, std::string, uint64_t>;
  std::vector<Heading> found;
  for (const auto& h : collect_headings(text)) found.emplace_back(h.level, h.title, h.line_number);
  EXPECT_EQ(found,
            (std::vector<Heading>{{1, "comment in frontmatter", 2}, {1, "Title", 4}, {2, "Sub", 9}, {4, "Deep", 11}}));
  std::string many;
  for (int i = 0; i < 60; ++i) many += "# h\n";
  EXPECT_EQ(collect_headings(many).size(), 50u);
}

// A newline ends a line and does not start another, so a lone newline is one line, and text
// without a final newline still counts its last line.
TEST(TextCountsTest, CountsLinesAndWords) {
  EXPECT_EQ(count_text_lines(""), 0u);
  EXPECT_EQ(count_text_lines("a"), 1u);
  EXPECT_EQ(count_text_lines("a\nb\n"), 2u);
  EXPECT_EQ(count_text_lines("a\r\nb\r\n"), 2u);
  EXPECT_EQ(count_text_lines("\n"), 1u);
  EXPECT_EQ(count_words(""), 0u);
  // The ideographic space U+3000 separates words too; splitting at ASCII white space alone would
  // give 2.
  EXPECT_EQ(count_words("  one\ttwo\u3000three\n"), 3u);
  EXPECT_EQ(count_words(std::string(300'000, 'a').replace(0, 0, "")), 1u);
  std::string words;
  // Ten words over the limit: the count stops at 100,000, so that result means at least that many.
  for (int i = 0; i < 100'010; ++i) words += "w ";
  EXPECT_EQ(count_words(words), 100'000u);
}

}  // namespace
}  // namespace mq::domain

namespace mq::domain {
namespace {

using model::ContextFileType;
using model::ContextScope;

// Initialised by position. Triggers, globs and heuristics share a type, so two of them swapped in
// a row still compile and show only as a failed comparison.
struct InsightCase {
  const char* path;
  std::string text;
  ContextFileType type;
  std::string convention;
  ContextScope scope;
  std::optional<std::string> purpose;
  Strings triggers;
  Strings globs;
  // True in the table for instruction files whatever their text, and for rules, skills and prompts
  // that have frontmatter. Heuristics are filled only in rows where this is false.
  bool is_explicit;
  Strings heuristics;
};

// The path settles the type, except that notes/ticket.md becomes a prompt through its placeholder.
// Extensions match without regard to case, as .MDC shows. A skill is named after its folder, so
// .agents/skills/review/SKILL.md gives "review" and a bare SKILL.md gives "skill"; with a
// description, the trigger quotes that instead.
TEST(ClassifyContextFileTest, AppliesTheFirstMatchingRule) {
  const std::string rule_frontmatter =
      "---\nglobs: src/api/**/*.ts, src/lib/*.ts\nalwaysApply: false\n---\nUse REST.\n";
  // With the switch on, the scope widens from FileScoped to ProjectLevel although the globs are
  // still reported. There is no body, so no purpose can be drawn from it.
  const std::string always = "---\nglobs: src/api/**/*.ts, src/lib/*.ts\nalwaysApply: true\n---\n";
  const std::string copilot_purpose = "Line one\nline two\nline three\nline four\nline five\n";
  const Strings no_strings;
  // The purpose is the frontmatter description or the first paragraph. Without either, the
  // Copilot, Claude and Gemini files get a fixed sentence, while rules, skills, prompts and
  // generic files get none. AGENTS.md gets its fixed sentence even when it has a description.
  const InsightCase cases[] = {
      {".cursor/rules/api.mdc",
       rule_frontmatter,
       ContextFileType::Rule,
       "Cursor Rule (.mdc)",
       ContextScope::FileScoped,
       "Use REST.",
       {"Matches file patterns: src/api/**/*.ts, src/lib/*.ts", "Applied when relevant files or globs match"},
       {"src/api/**/*.ts", "src/lib/*.ts"},
       true,
       no_strings},
      {".cursor/rules/api.mdc",
       always,
       ContextFileType::Rule,
       "Cursor Rule (.mdc)",
       ContextScope::ProjectLevel,
       std::nullopt,
       {"Matches file patterns: src/api/**/*.ts, src/lib/*.ts", "Always applied across the entire project"},
       {"src/api/**/*.ts", "src/lib/*.ts"},
       true,
       no_strings},
      {".cursor/rules/api.mdc",
       "Plain rule text\n",
       ContextFileType::Rule,
       "Cursor Rule (.mdc)",
       ContextScope::ProjectLevel,
       "Plain rule text",
       no_strings,
       no_strings,
       false,
       {"Cursor rule file detected without explicit frontmatter configuration"}},
      {".cursorrules",
       "",
       ContextFileType::Rule,
       "Cursor Rule (.mdc)",
       ContextScope::ProjectLevel,
       std::nullopt,
       no_strings,
       no_strings,
       false,
       {"Cursor rule file detected without explicit frontmatter configuration"}},
      {"docs/notes.MDC", "---\ndescription: Notes\n---\n", ContextFileType::Rule, "Cursor Rule (.mdc)",
       ContextScope::ProjectLevel, "Notes", no_strings, no_strings, true, no_strings},
      {".github/instructions/review.instructions.md",
       "",
       ContextFileType::Instruction,
       "GitHub Copilot Instructions",
       ContextScope::ProjectLevel,
       "Provides repository-wide instructions and code conventions for GitHub Copilot.",
       {"Consulted automatically for GitHub Copilot chat and code completions"},
       {"*"},
       true,
       no_strings},
      {".github/instructions.md",
       "---\ndescription: From frontmatter\n---\n",
       ContextFileType::Instruction,
       "GitHub Copilot Instructions",
       ContextScope::ProjectLevel,
       "From frontmatter",
       {"Consulted automatically for GitHub Copilot chat and code completions"},
       {"*"},
       true,
       no_strings},
      {".github/copilot-instructions.md",
       copilot_purpose,
       ContextFileType::Instruction,
       "GitHub Copilot Instructions",
       ContextScope::ProjectLevel,
       "Line one line two line three line four",
       {"Consulted automatically for GitHub Copilot chat and code completions"},
       {"*"},
       true,
       no_strings},
      {".agents/skills/review/SKILL.md",
       "# Review\n",
       ContextFileType::Skill,
       "Agent Skill Standard",
       ContextScope::ProjectLevel,
       std::nullopt,
       {"Loaded on-demand when agent invokes skill \"review\""},
       no_strings,
       false,
       {"Skill procedure detected by directory location"}},
      {"SKILL.md",
       "",
       ContextFileType::Skill,
       "Agent Skill Standard",
       ContextScope::ProjectLevel,
       std::nullopt,
       {"Loaded on-demand when agent invokes skill \"skill\""},
       no_strings,
       false,
       {"Skill procedure detected by directory location"}},
      {".agents/skills/x/SKILL.md",
       "---\nname: fixer\ndescription: Fixes bugs\nglobs: a/*\n---\n",
       ContextFileType::Skill,
       "Agent Skill Standard",
       ContextScope::ProjectLevel,
       "Fixes bugs",
       {"Triggered automatically when agent task matches description: \"Fixes bugs\""},
       {"a/*"},
       true,
       no_strings},
      {"docs/CLAUDE.md",
       "Remember this.\n",
       ContextFileType::Instruction,
       "Claude Code Guidelines & Memory",
       ContextScope::ProjectLevel,
       "Remember this.",
       {"Loaded at session start as project memory for Claude Code CLI"},
       {"*"},
       true,
       no_strings},
      {"CLAUDE.md",
       "# Only\n## Headings\n",
       ContextFileType::Instruction,
       "Claude Code Guidelines & Memory",
       ContextScope::ProjectLevel,
       "Defines project memory, CLI commands, build scripts, and coding style for Claude Code.",
       {"Loaded at session start as project memory for Claude Code CLI"},
       {"*"},
       true,
       no_strings},
      {"AGENTS.md",
       "---\ndescription: ignored\n---\n",
       ContextFileType::Instruction,
       "Agent Operating Guide",
       ContextScope::ProjectLevel,
       "Establishes architectural boundaries, invariant rules, and development guidelines for coding agents.",
       {"Primary operating guide for AI coding agents across the repository"},
       {"*"},
       true,
       no_strings},
      {"sub\\GEMINI.md",
       "",
       ContextFileType::Instruction,
       "Gemini Agent Instructions",
       ContextScope::ProjectLevel,
       "Instructions and project guidelines for Gemini AI coding sessions.",
       {"Loaded for Gemini and Antigravity AI coding sessions"},
       {"*"},
       true,
       no_strings},
      {"notes/ticket.md",
       "Fix {{ticket_id}} now, {{ ticket }}.\n",
       ContextFileType::Prompt,
       "Prompt Template",
       ContextScope::Unspecified,
       "Fix {{ticket_id}} now, {{ ticket }}.",
       {"Template placeholders detected: ticket_id"},
       no_strings,
       false,
       no_strings},
      {".github/prompts/fix.prompt.md",
       "",
       ContextFileType::Prompt,
       "Prompt Template",
       ContextScope::Unspecified,
       std::nullopt,
       {"Reusable prompt template invoked by name or shortcut"},
       no_strings,
       false,
       {"Classified as prompt template based on file path"}},
      {"x.prompt",
       "---\ndescription: D\n---\n",
       ContextFileType::Prompt,
       "Prompt Template",
       ContextScope::Unspecified,
       "D",
       {"Reusable prompt template invoked by name or shortcut"},
       no_strings,
       true,
       no_strings},
      {"README.md", "Intro\n", ContextFileType::GenericContext, "Generic Markdown Context", ContextScope::Unspecified,
       "Intro", no_strings, no_strings, false, no_strings},
      {"notes.txt", "", ContextFileType::GenericContext, "Plain Text Context", ContextScope::Unspecified, std::nullopt,
       no_strings, no_strings, false, no_strings},
      {"guide.markdown", "", ContextFileType::GenericContext, "Generic Markdown Context", ContextScope::Unspecified,
       std::nullopt, no_strings, no_strings, false, no_strings},
  };
  for (const auto& c : cases) {
    // Three rows share the path .cursor/rules/api.mdc, so a failure there has to be told apart by
    // the values it prints.
    SCOPED_TRACE(c.path);
    const auto insight = classify_context_file(c.path, c.text, std::nullopt);
    EXPECT_EQ(insight.file_type, c.type);
    EXPECT_EQ(insight.convention, c.convention);
    EXPECT_EQ(insight.scope, c.scope);
    EXPECT_EQ(insight.purpose, c.purpose);
    EXPECT_EQ(insight.triggers, c.triggers);
    EXPECT_EQ(insight.globs, c.globs);
    EXPECT_EQ(insight.is_explicit_config, c.is_explicit);
    EXPECT_EQ(insight.heuristics, c.heuristics);
  }
}

TEST(ClassifyContextFileTest, FillsPathCountsHeadingsAndRelatedFiles) {
  const std::string text = "# Title\nsome words here\n";
  // The path goes in with backslashes but is stored and matched with forward slashes, so the
  // related files are the same as for the forward-slash spelling.
  const auto insight = classify_context_file(".agents\\skills\\x\\SKILL.md", text,
                                             Strings{".agents/AGENTS.md", ".agents/rules.md", "CLAUDE.md"});
  EXPECT_EQ(insight.relative_path, ".agents/skills/x/SKILL.md");
  EXPECT_EQ(insight.related_files, (Strings{".agents/AGENTS.md", "CLAUDE.md"}));
  EXPECT_EQ(insight.stats.line_count, 2u);
  EXPECT_EQ(insight.stats.char_count, text.size());
  // The heading mark counts as a word: #, Title, some, words, here.
  EXPECT_EQ(insight.stats.word_count, 5u);
  EXPECT_EQ(insight.stats.heading_count, 1u);
  ASSERT_EQ(insight.headings.size(), 1u);
  EXPECT_EQ(insight.headings[0].title, "Title");

  // Empty text gives zero counts, not one empty line, and without a list of known files nothing is
  // related.
  const auto empty = classify_context_file("a.md", "", std::nullopt);
  EXPECT_EQ(empty.stats.line_count, 0u);
  EXPECT_EQ(empty.stats.char_count, 0u);
  EXPECT_EQ(empty.stats.word_count, 0u);
  EXPECT_TRUE(empty.related_files.empty());
}

}  // namespace
}  // namespace mq::domain
