/*
 * Turns a directive string into a LevelFilter and answers which level a target logs at. parse
 * splits the text at commas into bare levels and target=level pairs, from_environment uses it on
 * the variable's value and falls back to default_filter, and level_for later picks the best match
 * among the stored directives. Parsing is all or nothing, so one bad piece discards the whole
 * string.
 */
#include "core/logging/level_filter.h"

#include <algorithm>
#include <array>
#include <utility>

namespace mq::logging {
namespace {

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text has no first character to keep; without this return, substr would be given npos and
  // throw.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

bool is_target_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}

// "a" covers "a" itself and every "a::..." below it, never "ab".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Level>, 9> kNames{{
      {"trace", Level::Trace},
      {"debug", Level::Debug},
      {"info", Level::Info},
      {"warn", Level::Warn},
      {"warning", Level::Warn},
      {"err", Level::Error},
      {"error", Level::Error},
      {"critical", Level::Critical},
      {"off", Level::Off},
  }};
  for (const auto& [known, level] : kNames) {
    if (equals_ignoring_case(name, known)) return level;
  }
  return std::nullopt;
}

LevelFilter LevelFilter::default_filter() {
  LevelFilter filter;
  // Without a bare level, level_for would give uncovered targets Info instead of Warn.
  filter.bare_level_ = Level::Warn;
  filter.directives_ = {{"marrowquill_core", Level::Info}, {"marrowquill_desktop_lib", Level::Info}};
  return filter;
}

std::optional<LevelFilter> LevelFilter::parse(std::string_view directives) {
  LevelFilter filter;
  bool any = false;
  while (!directives.empty()) {
    const std::size_t comma = directives.find(',');
    const std::string_view piece = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    if (piece.empty()) continue;  // "a=info," has a harmless empty tail
    any = true;
    // Only the first "=" splits the piece: "a=b=info" leaves "b=info" as the level name, which is
    // unknown and fails the parse.
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      const std::optional<Level> level = parse_level(piece);
      if (!level) return std::nullopt;
      // A later bare level replaces an earlier one: "info,warn" ends as Warn.
      filter.bare_level_ = level;
      continue;
    }
    const std::string_view target = trim(piece.substr(0, equals));
    const std::optional<Level> level = parse_level(trim(piece.substr(equals + 1)));
    if (target.empty() || !std::ranges::all_of(target, is_target_character) || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  // Text holding only blanks and commas counts as no directives, so from_environment uses the
  // default filter.
  if (!any) return std::nullopt;
  return filter;
}

LevelFilter LevelFilter::from_environment(const EnvironmentLookup& environment) {
  if (const std::optional<std::string> value = environment(kVariable)) {
    if (std::optional<LevelFilter> parsed = parse(*value)) return *std::move(parsed);
  }
  return default_filter();
}

// With "a=info,a::b=debug", the target "a::b::c" is covered by both directives and gets Debug,
// since "a::b" (4 characters) is longer than "a" (1), while "a::bc" is covered by "a" alone and
// gets Info. Order matters only between directives of equal length.
Level LevelFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& directive : directives_) {
    // Later directives for the same target override earlier ones.
    if (covers(directive.target, target) && (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  if (best != nullptr) return best->level;
  return bare_level_.value_or(Level::Info);
}

}  // namespace mq::logging
