#pragma once

#include "core/model/context_insight.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mq::domain {

// Explains one context file from its path, its text and the other known paths: which
// convention it follows, what kind of file it is, its scope, purpose, triggers and globs,
// its headings, counts and related files. Never fails.
[[nodiscard]] model::ContextFileInsight classify_context_file(
    std::string_view relative_path, std::string_view content,
    const std::optional<std::vector<std::string>>& known_paths);

// What a "---" block at the top of a context file says about it.
struct ContextFrontmatter {
  std::vector<std::string> globs;
  std::optional<std::string> description;
  std::optional<std::string> name;
  std::optional<bool> always_apply;
  std::vector<std::pair<std::string, std::string>> other;  // kept, used by no rule

  bool operator==(const ContextFrontmatter&) const = default;
};

// A text cut into its frontmatter block (the lines between the opening and the closing
// "---", when both are there) and the body after it.
struct FrontmatterSplit {
  std::optional<std::string> frontmatter;
  std::string_view body;
};

[[nodiscard]] FrontmatterSplit split_frontmatter(std::string_view text);
[[nodiscard]] ContextFrontmatter parse_context_frontmatter(std::string_view frontmatter);
// Surrounding white space, then one pair of matching quotes around the whole value, then
// white space again.
[[nodiscard]] std::string unquote_frontmatter_value(std::string_view value);

// The first paragraph of prose (up to four lines joined by blanks), skipping headings,
// rules ("---", "===") and fenced code.
[[nodiscard]] std::optional<std::string> first_paragraph(std::string_view text);

// The names of "{{name}}" placeholders, each once, in order of first appearance, at most 10.
[[nodiscard]] std::vector<std::string> extract_template_placeholders(std::string_view text);

// Known paths related to the file: same folder, both inside ".agents/skills/", a root guide
// of a file under ".agents/" or ".cursor/", or file stems of which one begins the other.
// Sorted, without duplicates, at most 10.
[[nodiscard]] std::vector<std::string> related_context_files(std::string_view relative_path,
                                                             const std::vector<std::string>& known_paths);

// Markdown headings of levels 1 to 4 outside fenced code, at most 50.
[[nodiscard]] std::vector<model::ContextHeading> collect_headings(std::string_view text);

// Runs of non-white-space characters; counting stops at 100,000.
[[nodiscard]] std::size_t count_words(std::string_view text);

}  // namespace mq::domain
