/*
 * Classifies one context file from its path and text and gathers what can be read off it:
 * headings, counts, related paths and template placeholders. classify_context_file normalises the
 * path, splits and parses the frontmatter, and puts the results into a ClassifyInput. It then
 * hands that to apply_rules, where an ordered chain of path tests picks one classify_ function to
 * fill in kind, convention, scope, purpose, triggers and globs. The helpers share no mutable
 * state; they pass string views into the caller's text, so that text has to stay alive while they
 * run. Input that does not fit an expected form yields an empty or default result instead of an
 * error.
 */
#include "core/domain/insight.h"
#include "core/util/ascii.h"

#include "core/domain/text_lines.h"
#include "core/util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace mq::domain {
namespace {

using util::trim_white_space_view;

// These caps bound the results. The heading, placeholder, word and paragraph scans stop as soon as
// they reach theirs, while related files are all gathered and sorted before the list is cut.
constexpr std::size_t kMaxHeadings = 50;
constexpr std::size_t kMaxPlaceholders = 10;
constexpr std::size_t kMaxRelatedFiles = 10;
constexpr std::size_t kMaxCountedWords = 100'000;
constexpr std::size_t kMaxParagraphLines = 4;

// Lines are cut at '\n' alone, so a CRLF text leaves one '\r' at the end of a line; just that one
// is removed.
std::string_view without_carriage_return(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// An opening fence may carry a language tag, as in "```cpp", so only the start of the line is
// tested. Callers flip their in_fence flag at each such line, which means an unclosed fence hides
// everything after it.
bool is_fence(std::string_view trimmed_line) {
  return trimmed_line.starts_with("```");
}

// Accepts both "a, b" and "[a, b]". Each piece is unquoted separately and empty pieces are
// dropped, so "[a, , 'b']" gives a and b.
std::vector<std::string> split_frontmatter_list(std::string_view value) {
  std::vector<std::string> pieces;
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    // Without a further comma, comma is npos and the length npos - start exceeds what is left;
    // substr clamps it, so the last piece runs to the end.
    const std::string piece = unquote_frontmatter_value(value.substr(start, comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

// An unknown word gives nullopt rather than false, so the caller can tell "not understood" from
// "switched off".
std::optional<bool> parse_switch(std::string_view value) {
  const std::string lowered = util::to_lower_full(value);
  if (lowered == "true" || lowered == "yes" || lowered == "1") return true;
  if (lowered == "false" || lowered == "no" || lowered == "0") return false;
  return std::nullopt;
}

// Applies one "key: value" line; returns whether it starts a "globs:" list.
bool apply_frontmatter_pair(ContextFrontmatter& frontmatter, std::string_view line, std::size_t colon) {
  // Lower-casing the key lets "alwaysApply" meet the comparison with "alwaysapply" below.
  const std::string key = util::to_lower_full(trim_white_space_view(line.substr(0, colon)));
  // The caller passes the first colon of the line, so later ones stay in the value: "description:
  // a: b" gives "a: b".
  const std::string value = unquote_frontmatter_value(line.substr(colon + 1));
  if (key == "description" || key == "desc") {
    // An empty value leaves an earlier one in place, while a later non-empty duplicate replaces
    // it. Globs behave differently: repeated keys add to the list.
    if (!value.empty()) frontmatter.description = value;
  } else if (key == "name" || key == "title") {
    if (!value.empty()) frontmatter.name = value;
  } else if (key == "globs" || key == "glob") {
    // Nothing after the colon means the globs follow as "- item" lines, so the caller is told to
    // open its list.
    if (value.empty()) return true;
    for (auto& glob : split_frontmatter_list(value)) frontmatter.globs.push_back(std::move(glob));
  } else if (key == "alwaysapply" || key == "always_apply") {
    // A value that parse_switch does not understand keeps the setting found so far.
    if (const auto setting = parse_switch(value)) frontmatter.always_apply = setting;
  } else if (!value.empty()) {
    frontmatter.other.emplace_back(key, value);
  }
  return false;
}

// Gives an empty view for a path without a slash. is_related relies on this to keep files at the
// root from all counting as neighbours.
std::string_view parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// File name without its last extension; a name whose only dot leads it keeps it.
std::string_view file_stem(std::string_view path) {
  std::string_view name = path;
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) name = path.substr(slash + 1);
  // Without this test the last dot would be taken for the start of an extension and ".." would
  // become ".".
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Compares the whole path with its exact case, so "docs/AGENTS.md" is no root guide.
bool is_root_guide(std::string_view path) {
  constexpr std::array<std::string_view, 4> kGuides = {"AGENTS.md", "CLAUDE.md", ".agents/AGENTS.md",
                                                       ".agents/architecture.md"};
  return std::find(kGuides.begin(), kGuides.end(), path) != kGuides.end();
}

// Tests run from the most direct relation to the loosest, and both paths must already use forward
// slashes. The relation is not symmetric: a root guide is related to a file under ".agents/", but
// that rule does not hold the other way round.
bool is_related(std::string_view path, std::string_view known) {
  if (known == path) return false;
  const std::string_view known_parent = parent_folder(known);
  if (!known_parent.empty() && known_parent == parent_folder(path)) return true;
  constexpr std::string_view kSkills = ".agents/skills/";
  if (path.find(kSkills) != std::string_view::npos && known.find(kSkills) != std::string_view::npos) return true;
  if (is_root_guide(known) && path.size() > 7 && (path.starts_with(".agents/") || path.starts_with(".cursor/"))) {
    return true;
  }
  const std::string_view stem = file_stem(path);
  const std::string_view known_stem = file_stem(known);
  // An empty known stem would be a prefix of every stem, and a very short stem of the file itself
  // would begin too many unrelated names. With longer ones, "insight" and "insight_test" are
  // related because the first begins the second.
  if (stem.size() < 3 || known_stem.empty()) return false;
  return stem.starts_with(known_stem) || known_stem.starts_with(stem);
}

// Blanks are not in the set, so "{{name}}" is a placeholder and "{{ name }}" is not.
bool is_placeholder_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Both the file's path and the known paths pass through here, so "a\b.md" and "a/b.md" compare as
// equal.
std::string with_forward_slashes(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

// The block is copied but the body is a view into text, so the result must not outlive the text.
// If the opening or the closing line is missing, the body is the whole text, leading white space
// included.
FrontmatterSplit split_frontmatter(std::string_view text) {
  // Leading white space is skipped only to find the opening line.
  const std::string_view trimmed = trim_white_space_view(text);
  if (trimmed.empty()) return {std::nullopt, text};
  // trimmed points into text, so the pointer difference is the number of leading bytes to skip.
  const std::string_view rest = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  const std::size_t first_end = rest.find('\n');
  if (!rest.starts_with("---") || first_end == std::string_view::npos) return {std::nullopt, text};
  // The opening line must be exactly three dashes apart from white space; "----" or "--- title"
  // passes the prefix test above but is rejected here.
  if (trim_white_space_view(rest.substr(0, first_end)) != "---") return {std::nullopt, text};

  const std::size_t block_start = first_end + 1;
  std::size_t line_start = block_start;
  // The bound includes rest.size() because a text ending in '\n' leaves line_start there; that
  // last empty line has no feed, so the loop then breaks.
  while (line_start <= rest.size()) {
    const std::size_t feed = rest.find('\n', line_start);
    const std::size_t line_end = feed == std::string_view::npos ? rest.size() : feed;
    if (trim_white_space_view(rest.substr(line_start, line_end - line_start)) == "---") {
      // For "---\nname: x\n---\nHi" block_start is 4 and line_start is 12, which gives "name:
      // x\n"; the feed before the closing line is then dropped and the body is "Hi". Two adjacent
      // "---" lines give an empty block, which still counts as frontmatter.
      std::string_view block = rest.substr(block_start, line_start - block_start);
      if (block.ends_with('\n')) block.remove_suffix(1);
      const std::string_view body = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      return {std::string(block), body};
    }
    if (feed == std::string_view::npos) break;
    line_start = feed + 1;
  }
  return {std::nullopt, text};
}

std::string unquote_frontmatter_value(std::string_view value) {
  std::string_view text = trim_white_space_view(value);
  // The size test keeps a lone quote character from being matched with itself.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = trim_white_space_view(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

// Reads line by line with one piece of state, list_mode, which is true while "- item" lines belong
// to an open "globs:" key. It is not a full YAML parser: nesting is ignored, since each line is
// trimmed before it is looked at.
ContextFrontmatter parse_context_frontmatter(std::string_view frontmatter) {
  ContextFrontmatter result;
  bool list_mode = false;
  for (std::string_view raw : split_at_line_feeds(frontmatter)) {
    const std::string_view line = trim_white_space_view(without_carriage_return(raw));
    // Blank and comment lines are passed over before list_mode is touched, so they may stand
    // between list items.
    if (line.empty() || line.front() == '#') continue;
    // This test comes before the search for a colon, so a glob that contains one is still taken as
    // an item.
    if (list_mode && line.front() == '-') {
      // All leading dashes are dropped. A line made of dashes alone finds no other character and
      // becomes an empty item, which is skipped.
      const std::size_t first = line.find_first_not_of('-');
      const std::string item = unquote_frontmatter_value(first == std::string_view::npos ? "" : line.substr(first));
      if (!item.empty()) result.globs.push_back(item);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // ignored; a list stays open
    // Every key line sets the mode anew, so the next key after "globs:" closes the list.
    list_mode = apply_frontmatter_pair(result, line, colon);
  }
  return result;
}

// Skipped lines do not end a paragraph; an empty line outside a fence or the line limit does.
// "Intro", "# Title" and "More" on successive lines therefore give "Intro More".
std::optional<std::string> first_paragraph(std::string_view text) {
  std::string paragraph;
  std::size_t taken = 0;
  bool in_fence = false;
  for (std::string_view raw : split_at_line_feeds(text)) {
    const std::string_view line = trim_white_space_view(without_carriage_return(raw));
    if (is_fence(line)) {
      in_fence = !in_fence;
      continue;
    }
    // Must come before the empty-line test, or a blank line inside fenced code would end a
    // paragraph already begun.
    if (in_fence || line.starts_with('#') || line.starts_with("---") || line.starts_with("===")) continue;
    if (line.empty()) {
      // Empty lines before the first prose line are passed over; the first one after it ends the
      // paragraph.
      if (taken > 0) break;
      continue;
    }
    if (taken > 0) paragraph += ' ';
    paragraph += line;
    if (++taken == kMaxParagraphLines) break;
  }
  if (taken == 0) return std::nullopt;
  return paragraph;
}

// Scans for "{{", then runs over name characters and accepts the name only if "}}" follows at
// once. The limit counts distinct names, so repeats do not use it up.
std::vector<std::string> extract_template_placeholders(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (names.size() < kMaxPlaceholders) {
    at = text.find("{{", at);
    if (at == std::string_view::npos) break;
    std::size_t end = at + 2;
    while (end < text.size() && is_placeholder_char(text[end])) ++end;
    // end is at most text.size(), so substr cannot throw; near the end of the text it returns a
    // shorter piece that fails the comparison.
    if (end == at + 2 || text.substr(end, 2) != "}}") {
      // Moves on by one character, not two, so that overlapping braces are tried: in "{{{name}}}"
      // the match at 0 fails and the one at 1 yields "name".
      ++at;
      continue;
    }
    std::string name(text.substr(at + 2, end - at - 2));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    at = end + 2;
  }
  return names;
}

std::vector<std::string> related_context_files(std::string_view relative_path,
                                               const std::vector<std::string>& known_paths) {
  const std::string path = with_forward_slashes(relative_path);
  std::vector<std::string> related;
  for (const auto& known : known_paths) {
    std::string candidate = with_forward_slashes(known);
    if (is_related(path, candidate)) related.push_back(std::move(candidate));
  }
  std::sort(related.begin(), related.end());
  // unique removes only adjacent duplicates, so the sort has to come first. Cutting to the limit
  // afterwards keeps duplicates from taking up places.
  related.erase(std::unique(related.begin(), related.end()), related.end());
  if (related.size() > kMaxRelatedFiles) related.resize(kMaxRelatedFiles);
  return related;
}

// Works on the text as given, so the line numbers refer to whatever the caller passes in;
// classify_context_file passes the whole content, frontmatter included.
std::vector<model::ContextHeading> collect_headings(std::string_view text) {
  std::vector<model::ContextHeading> headings;
  bool in_fence = false;
  std::size_t line_number = 0;
  for (std::string_view raw : split_at_line_feeds(text)) {
    // Counted before any line is skipped, so numbers start at 1 and include fenced and plain
    // lines.
    ++line_number;
    const std::string_view line = trim_white_space_view(raw);
    if (is_fence(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence || !line.starts_with('#')) continue;
    // For a line of '#' characters alone the search returns npos; min turns that into the line's
    // length, the title comes out empty and the line is skipped. "## Setup" gives level 2 and the
    // title "Setup".
    const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
    if (level > 4) continue;
    const std::string_view title = trim_white_space_view(line.substr(level));
    if (title.empty()) continue;
    headings.push_back({level, std::string(title), line_number});
    if (headings.size() == kMaxHeadings) break;
  }
  return headings;
}

// Decodes UTF-8 so that Unicode white space separates words too. A word is counted at its first
// character: "a  b" counts at 'a' and at 'b', and the second blank changes nothing.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  int32_t at = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence; it is kept from the ICU call and
    // treated as part of a word.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (!space && !in_word) {
      if (++words == kMaxCountedWords) return words;
    }
    in_word = !space;
  }
  return words;
}

namespace {

using model::ContextFileInsight;
using model::ContextFileType;
using model::ContextScope;

// With a suffix that starts with '/', the match begins at a path segment: "docs/claude.md" matches
// "/claude.md" and "myclaude.md" does not. The path must already be lower-cased.
bool ends_with_segment(std::string_view lowered, std::string_view suffix) {
  // "/claude.md" also holds for the bare "claude.md".
  return lowered.ends_with(suffix) || (suffix.starts_with('/') && lowered == suffix.substr(1));
}

using util::contains;

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

// The order of the list is the order of preference. All choices are evaluated before the call, so
// a fallback such as first_paragraph runs even when an earlier choice is set.
std::optional<std::string> first_of(std::initializer_list<std::optional<std::string>> choices) {
  for (const auto& choice : choices) {
    if (choice) return choice;
  }
  return std::nullopt;
}

// The views do not own their text: path, text and body must point to strings that outlive this
// struct. An absent frontmatter differs from one that is present but holds no known key, and
// several rules depend on that difference.
struct ClassifyInput {
  std::string_view path;  // '\' turned into '/'
  std::string lowered;    // full lower-casing of path
  std::string_view text;
  std::optional<ContextFrontmatter> frontmatter;
  std::string_view body;
  std::vector<std::string> placeholders;
};

void classify_cursor_rule(const ClassifyInput& in, ContextFileInsight& out) {
  out.file_type = ContextFileType::Rule;
  out.convention = "Cursor Rule (.mdc)";
  // Stands in for a missing block, so the code below can read fields without testing for it each
  // time.
  const ContextFrontmatter empty;
  const ContextFrontmatter& fm = in.frontmatter ? *in.frontmatter : empty;
  out.globs = fm.globs;
  if (!out.globs.empty()) out.triggers.push_back("Matches file patterns: " + join(out.globs, ", "));
  // always_apply has three states. When it is unset, neither this comparison nor the next holds
  // and no trigger is added.
  if (fm.always_apply == true) out.triggers.emplace_back("Always applied across the entire project");
  if (fm.always_apply == false) out.triggers.emplace_back("Applied when relevant files or globs match");
  // Here always_apply is tested for being set, not for its value, so "alwaysApply: false" also
  // counts as explicit configuration. A block with none of these three fields does not.
  out.is_explicit_config = in.frontmatter && (!fm.globs.empty() || fm.always_apply || fm.description);
  out.purpose = first_of({fm.description, first_paragraph(in.body)});
  // Globs narrow the scope unless the rule always applies: "*.ts" alone is file-scoped, but with
  // "alwaysApply: true" it is project-level.
  out.scope = !out.globs.empty() && fm.always_apply != true ? ContextScope::FileScoped : ContextScope::ProjectLevel;
  if (!out.is_explicit_config) {
    out.heuristics.emplace_back("Cursor rule file detected without explicit frontmatter configuration");
  }
}

void classify_copilot(const ClassifyInput& in, ContextFileInsight& out) {
  out.file_type = ContextFileType::Instruction;
  out.convention = "GitHub Copilot Instructions";
  out.scope = ContextScope::ProjectLevel;
  // Prose from the body is preferred to the frontmatter description here, and the fixed sentence
  // at the end means that purpose is always set.
  out.purpose = first_of({first_paragraph(in.body), in.frontmatter ? in.frontmatter->description : std::nullopt,
                          "Provides repository-wide instructions and code conventions for GitHub Copilot."});
  out.triggers = {"Consulted automatically for GitHub Copilot chat and code completions"};
  out.globs = {"*"};
  out.is_explicit_config = true;
}

// Falls back from the frontmatter name to the folder that holds the file:
// ".agents/skills/deploy/SKILL.md" gives "deploy". A bare "SKILL.md" has no folder and gives
// "skill".
std::string skill_name(const ClassifyInput& in) {
  if (in.frontmatter && in.frontmatter->name) return *in.frontmatter->name;
  const std::size_t slash = in.path.rfind('/');
  if (slash != std::string_view::npos) {
    const std::string_view parent = in.path.substr(0, slash);
    const std::size_t parent_slash = parent.rfind('/');
    const std::string_view name = parent_slash == std::string_view::npos ? parent : parent.substr(parent_slash + 1);
    if (!name.empty()) return std::string(name);
  }
  return "skill";
}

void classify_skill(const ClassifyInput& in, ContextFileInsight& out) {
  out.file_type = ContextFileType::Skill;
  out.convention = "Agent Skill Standard";
  out.scope = ContextScope::ProjectLevel;
  // The description comes before the body's prose, and with neither the purpose stays unset. The
  // trigger below then quotes the skill's name instead.
  out.purpose = first_of({in.frontmatter ? in.frontmatter->description : std::nullopt, first_paragraph(in.body)});
  if (out.purpose) {
    out.triggers = {"Triggered automatically when agent task matches description: \"" + *out.purpose + "\""};
  } else {
    out.triggers = {"Loaded on-demand when agent invokes skill \"" + skill_name(in) + "\""};
  }
  if (in.frontmatter) out.globs = in.frontmatter->globs;
  // Any frontmatter block is enough here, even an empty one, unlike for Cursor rules, where
  // particular fields are needed.
  out.is_explicit_config = in.frontmatter.has_value();
  if (!in.frontmatter) out.heuristics.emplace_back("Skill procedure detected by directory location");
}

// One row of the table that apply_rules searches. The suffix must be in lower case and start with
// '/', because ends_with_segment compares it with the lower-cased path.
struct GuideConvention {
  std::string_view suffix;
  std::string_view convention;
  std::string_view default_purpose;
  std::string_view trigger;
};

// Distinct from the array of the same name inside is_root_guide: these suffixes match in any
// folder and any case, while that one lists exact root paths.
constexpr std::array<GuideConvention, 3> kGuides = {{
    {"/claude.md", "Claude Code Guidelines & Memory",
     "Defines project memory, CLI commands, build scripts, and coding style for Claude Code.",
     "Loaded at session start as project memory for Claude Code CLI"},
    {"/agents.md", "Agent Operating Guide",
     "Establishes architectural boundaries, invariant rules, and development guidelines for coding agents.",
     "Primary operating guide for AI coding agents across the repository"},
    {"/gemini.md", "Gemini Agent Instructions", "Instructions and project guidelines for Gemini AI coding sessions.",
     "Loaded for Gemini and Antigravity AI coding sessions"},
}};

// The frontmatter description is not consulted; without prose in the body the table's default
// purpose is used.
void classify_guide(const ClassifyInput& in, const GuideConvention& guide, ContextFileInsight& out) {
  out.file_type = ContextFileType::Instruction;
  out.convention = std::string(guide.convention);
  out.scope = ContextScope::ProjectLevel;
  out.purpose = first_of({first_paragraph(in.body), std::string(guide.default_purpose)});
  out.triggers = {std::string(guide.trigger)};
  out.globs = {"*"};
  out.is_explicit_config = true;
}

void classify_prompt(const ClassifyInput& in, ContextFileInsight& out) {
  out.file_type = ContextFileType::Prompt;
  out.convention = "Prompt Template";
  out.scope = ContextScope::Unspecified;
  out.purpose = first_of({in.frontmatter ? in.frontmatter->description : std::nullopt, first_paragraph(in.body)});
  if (!in.placeholders.empty()) {
    out.triggers = {"Template placeholders detected: " + join(in.placeholders, ", ")};
  } else {
    out.triggers = {"Reusable prompt template invoked by name or shortcut"};
  }
  out.is_explicit_config = in.frontmatter.has_value();
  // With neither placeholders nor frontmatter, the path alone led here, so that is recorded as a
  // heuristic.
  if (in.placeholders.empty() && !in.frontmatter) {
    out.heuristics.emplace_back("Classified as prompt template based on file path");
  }
}

// The fallback adds no triggers or globs, and purpose stays unset when the body has no prose.
void classify_generic(const ClassifyInput& in, ContextFileInsight& out) {
  out.file_type = ContextFileType::GenericContext;
  const bool markdown = in.lowered.ends_with(".md") || in.lowered.ends_with(".markdown");
  out.convention = markdown ? "Generic Markdown Context" : "Plain Text Context";
  out.scope = ContextScope::Unspecified;
  out.purpose = first_paragraph(in.body);
  out.is_explicit_config = false;
}

// The first rule whose test holds decides the file's kind.
void apply_rules(const ClassifyInput& in, ContextFileInsight& out) {
  const std::string_view l = in.lowered;
  // Stands first, so a file under ".cursor/rules/" stays a Cursor rule even if its path also
  // contains "/skills/" or "/prompts/".
  if (l.starts_with(".cursor/rules/") || l.ends_with(".mdc") || l == ".cursorrules") {
    return classify_cursor_rule(in, out);
  }
  if (l == ".github/copilot-instructions.md" || l == ".github/instructions.md" ||
      l.starts_with(".github/instructions/")) {
    return classify_copilot(in, out);
  }
  // Comes before the guide table, so ".agents/skills/deploy/AGENTS.md" is classified as a skill
  // and not as a guide.
  if (contains(l, "/skills/") || ends_with_segment(l, "/skill.md")) return classify_skill(in, out);
  for (const auto& guide : kGuides) {
    if (ends_with_segment(l, guide.suffix)) return classify_guide(in, guide, out);
  }
  // Placeholders are weighed after the path tests for guides and skills, so an "AGENTS.md" that
  // contains "{{name}}" remains a guide.
  if (contains(l, "/prompts/") || l.ends_with(".prompt") || l.ends_with(".prompt.md") || !in.placeholders.empty()) {
    return classify_prompt(in, out);
  }
  classify_generic(in, out);
}

// heading_count is the length of the list already collected, so it carries that list's cap of 50,
// just as word_count carries its own.
model::ContextStats count_text(std::string_view text, std::size_t heading_count) {
  model::ContextStats stats;
  stats.line_count = count_text_lines(text);
  stats.char_count = util::count_code_points(text);
  stats.word_count = count_words(text);
  stats.heading_count = heading_count;
  return stats;
}

}  // namespace

ContextFileInsight classify_context_file(std::string_view relative_path, std::string_view content,
                                         const std::optional<std::vector<std::string>>& known_paths) {
  // This local string owns the text that in.path refers to, so it has to be declared before in and
  // live as long.
  const std::string path = with_forward_slashes(relative_path);
  ClassifyInput in{path, util::to_lower_full(path), content, std::nullopt, content, {}};
  FrontmatterSplit split = split_frontmatter(content);
  if (split.frontmatter) in.frontmatter = parse_context_frontmatter(*split.frontmatter);
  // split.body points into content, not into split; without frontmatter it is the whole content.
  in.body = split.body;
  // Searches the whole content, so a placeholder inside the frontmatter counts too and can make
  // the file a prompt.
  in.placeholders = extract_template_placeholders(content);

  ContextFileInsight out;
  out.relative_path = path;
  out.headings = collect_headings(content);
  out.stats = count_text(content, out.headings.size());
  // Unknown paths are treated like an empty list, which yields no related files.
  out.related_files = related_context_files(path, known_paths.value_or(std::vector<std::string>{}));
  apply_rules(in, out);
  return out;
}

}  // namespace mq::domain
