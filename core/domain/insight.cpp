#include "core/domain/insight.h"

#include "core/domain/text_lines.h"
#include "core/util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace mq::domain {
namespace {

using util::trim_white_space_view;

constexpr std::size_t kMaxHeadings = 50;
constexpr std::size_t kMaxPlaceholders = 10;
constexpr std::size_t kMaxRelatedFiles = 10;
constexpr std::size_t kMaxCountedWords = 100'000;
constexpr std::size_t kMaxParagraphLines = 4;

std::string_view without_carriage_return(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_fence(std::string_view trimmed_line) {
  return trimmed_line.starts_with("```");
}

std::vector<std::string> split_frontmatter_list(std::string_view value) {
  std::vector<std::string> pieces;
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string piece = unquote_frontmatter_value(value.substr(start, comma - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

std::optional<bool> parse_switch(std::string_view value) {
  const std::string lowered = util::to_lower_full(value);
  if (lowered == "true" || lowered == "yes" || lowered == "1") return true;
  if (lowered == "false" || lowered == "no" || lowered == "0") return false;
  return std::nullopt;
}

// Applies one "key: value" line; returns whether it starts a "globs:" list.
bool apply_frontmatter_pair(ContextFrontmatter& frontmatter, std::string_view line, std::size_t colon) {
  const std::string key = util::to_lower_full(trim_white_space_view(line.substr(0, colon)));
  const std::string value = unquote_frontmatter_value(line.substr(colon + 1));
  if (key == "description" || key == "desc") {
    if (!value.empty()) frontmatter.description = value;
  } else if (key == "name" || key == "title") {
    if (!value.empty()) frontmatter.name = value;
  } else if (key == "globs" || key == "glob") {
    if (value.empty()) return true;
    for (auto& glob : split_frontmatter_list(value)) frontmatter.globs.push_back(std::move(glob));
  } else if (key == "alwaysapply" || key == "always_apply") {
    if (const auto setting = parse_switch(value)) frontmatter.always_apply = setting;
  } else if (!value.empty()) {
    frontmatter.other.emplace_back(key, value);
  }
  return false;
}

std::string_view parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// File name without its last extension; a name whose only dot leads it keeps it.
std::string_view file_stem(std::string_view path) {
  std::string_view name = path;
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) name = path.substr(slash + 1);
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_root_guide(std::string_view path) {
  constexpr std::array<std::string_view, 4> kGuides = {"AGENTS.md", "CLAUDE.md", ".agents/AGENTS.md",
                                                       ".agents/architecture.md"};
  return std::find(kGuides.begin(), kGuides.end(), path) != kGuides.end();
}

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
  if (stem.size() < 3 || known_stem.empty()) return false;
  return stem.starts_with(known_stem) || known_stem.starts_with(stem);
}

bool is_placeholder_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

std::string with_forward_slashes(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

FrontmatterSplit split_frontmatter(std::string_view text) {
  // Leading white space is skipped only to find the opening line.
  const std::string_view trimmed = trim_white_space_view(text);
  if (trimmed.empty()) return {std::nullopt, text};
  const std::string_view rest = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  const std::size_t first_end = rest.find('\n');
  if (!rest.starts_with("---") || first_end == std::string_view::npos) return {std::nullopt, text};
  if (trim_white_space_view(rest.substr(0, first_end)) != "---") return {std::nullopt, text};

  const std::size_t block_start = first_end + 1;
  std::size_t line_start = block_start;
  while (line_start <= rest.size()) {
    const std::size_t feed = rest.find('\n', line_start);
    const std::size_t line_end = feed == std::string_view::npos ? rest.size() : feed;
    if (trim_white_space_view(rest.substr(line_start, line_end - line_start)) == "---") {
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
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = trim_white_space_view(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

ContextFrontmatter parse_context_frontmatter(std::string_view frontmatter) {
  ContextFrontmatter result;
  bool list_mode = false;
  for (std::string_view raw : split_at_line_feeds(frontmatter)) {
    const std::string_view line = trim_white_space_view(without_carriage_return(raw));
    if (line.empty() || line.front() == '#') continue;
    if (list_mode && line.front() == '-') {
      const std::size_t first = line.find_first_not_of('-');
      const std::string item = unquote_frontmatter_value(first == std::string_view::npos ? "" : line.substr(first));
      if (!item.empty()) result.globs.push_back(item);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // ignored; a list stays open
    list_mode = apply_frontmatter_pair(result, line, colon);
  }
  return result;
}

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
    if (in_fence || line.starts_with('#') || line.starts_with("---") || line.starts_with("===")) continue;
    if (line.empty()) {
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

std::vector<std::string> extract_template_placeholders(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (names.size() < kMaxPlaceholders) {
    at = text.find("{{", at);
    if (at == std::string_view::npos) break;
    std::size_t end = at + 2;
    while (end < text.size() && is_placeholder_char(text[end])) ++end;
    if (end == at + 2 || text.substr(end, 2) != "}}") {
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
  related.erase(std::unique(related.begin(), related.end()), related.end());
  if (related.size() > kMaxRelatedFiles) related.resize(kMaxRelatedFiles);
  return related;
}

std::vector<TextHeading> collect_headings(std::string_view text) {
  std::vector<TextHeading> headings;
  bool in_fence = false;
  std::size_t line_number = 0;
  for (std::string_view raw : split_at_line_feeds(text)) {
    ++line_number;
    const std::string_view line = trim_white_space_view(raw);
    if (is_fence(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence || !line.starts_with('#')) continue;
    const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
    if (level > 4) continue;
    const std::string_view title = trim_white_space_view(line.substr(level));
    if (title.empty()) continue;
    headings.push_back({level, std::string(title), line_number});
    if (headings.size() == kMaxHeadings) break;
  }
  return headings;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  int32_t at = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (!space && !in_word) {
      if (++words == kMaxCountedWords) return words;
    }
    in_word = !space;
  }
  return words;
}

}  // namespace mq::domain
