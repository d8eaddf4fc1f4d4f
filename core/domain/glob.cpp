/*
 * Compiles a glob into a list of tokens and matches a whole path against it. compile rejects
 * malformed patterns, so matches has no error to report; it carries a set of reachable byte
 * offsets from token to token and succeeds if the end of the path is among them. Class members and
 * path characters go through the same UTF-8 decoding, which keeps their values comparable.
 * glob_literal relies on the class syntax to quote a plain name.
 */
#include "core/domain/glob.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::domain {
namespace {

struct DecodedChar {
  char32_t value;
  size_t length;
};

// Decodes the UTF-8 sequence at `at`; a byte that starts no valid sequence stands for itself,
// so arbitrary bytes still match '?' one at a time.
DecodedChar decode_at(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else {
    return {lead, 1};
  }
  // This must come before the loop, which reads up to length - 1 bytes past the lead. It also
  // turns away leads above 0xF4, which the three-byte branch lets in.
  if (lead > 0xF4 || at + length > text.size()) return {lead, 1};
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    // Each following byte adds six bits: for C3 A9 the lead leaves 3, and 3 * 64 + 0x29 gives 233,
    // the code of 'é'.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// Bytes 0x80 to 0xBF continue a character. Keeping '*' from stopping before one means a following
// '?' takes a whole character, not its tail.
bool is_char_boundary(std::string_view text, size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

AppError glob_error(std::string_view pattern, std::string_view reason) {
  return AppError::validation(fmt::format("Invalid glob pattern '{}': {}", pattern, reason));
}

// Parses "[...]" starting at the '['; returns the index after the closing ']'.
Result<size_t> parse_class(std::string_view pattern, size_t open, GlobPattern::Token& token) {
  size_t at = open + 1;
  token.kind = GlobPattern::TokenKind::Class;
  if (at < pattern.size() && pattern[at] == '!') {
    token.negated = true;
    ++at;
  }
  bool first_member = true;
  while (at < pattern.size()) {
    // A ']' closes the class only after a member, so "[]]" and "[!]]" both hold ']' and a class is
    // never empty. "[]" alone runs to the end and is an error.
    if (pattern[at] == ']' && !first_member) return at + 1;
    first_member = false;
    const DecodedChar low = decode_at(pattern, at);
    at += low.length;
    // A '-' right before ']' is a member, so "[a-]" holds 'a' and '-'.
    const bool is_range = at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']';
    if (!is_range) {
      token.ranges.push_back({low.value, low.value});
      continue;
    }
    const DecodedChar high = decode_at(pattern, at + 1);
    at += 1 + high.length;
    // The ends are put in order, so "[z-a]" means the same as "[a-z]".
    token.ranges.push_back({std::min(low.value, high.value), std::max(low.value, high.value)});
  }
  return fail(glob_error(pattern, "unclosed character class"));
}

bool class_matches(const GlobPattern::Token& token, char32_t value) {
  const bool member = std::any_of(token.ranges.begin(), token.ranges.end(),
                                  [value](const auto& range) { return value >= range.first && value <= range.last; });
  // Negation flips the result: for "[!a-c]", 'b' is a member and fails, while 'd' passes.
  return member != token.negated;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  std::vector<Token> tokens;
  size_t at = 0;
  while (at < pattern.size()) {
    const char current = pattern[at];
    Token token;
    if (current == '*' && at + 1 < pattern.size() && pattern[at + 1] == '*') {
      const bool starts_segment = at == 0 || pattern[at - 1] == '/';
      const size_t after = at + 2;
      const bool ends_segment = after == pattern.size() || pattern[after] == '/';
      if (!starts_segment || !ends_segment) {
        return fail(glob_error(pattern, "'**' must form a whole path segment"));
      }
      if (after == pattern.size()) {
        token.kind = TokenKind::AnySequence;
        at = after;
      } else {
        token.kind = TokenKind::AnySegments;
        at = after + 1;  // the '/' belongs to the token
      }
    } else if (current == '*') {
      token.kind = TokenKind::AnySequence;
      ++at;
    } else if (current == '?') {
      token.kind = TokenKind::AnyChar;
      ++at;
    } else if (current == '[') {
      at = MQ_TRY(parse_class(pattern, at, token));
    } else {
      // A character of several bytes becomes one token per byte, which matches the same text as
      // comparing it whole. A ']' outside a class lands here as well.
      token.literal = current;
      ++at;
    }
    tokens.push_back(std::move(token));
  }
  return GlobPattern(std::string(pattern), std::move(tokens));
}

// Runs the pattern as a set of reachable positions over the path: each token maps the
// positions reached so far to the positions reachable after it. Linear in tokens times
// path length, with no backtracking blow-up on patterns full of stars.
bool GlobPattern::matches(std::string_view path) const {
  const size_t n = path.size();
  // Offset i stands for the first i bytes being matched, so n + 1 entries are needed to include
  // the end.
  std::vector<char> reached(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  reached[0] = 1;
  for (const Token& token : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    switch (token.kind) {
      case TokenKind::Literal:
        for (size_t i = 0; i < n; ++i) {
          if (reached[i] && path[i] == token.literal) {
            next[i + 1] = 1;
            any = true;
          }
        }
        break;
      case TokenKind::AnyChar:
      case TokenKind::Class:
        for (size_t i = 0; i < n; ++i) {
          if (!reached[i]) continue;
          const DecodedChar decoded = decode_at(path, i);
          if (token.kind == TokenKind::Class && !class_matches(token, decoded.value)) continue;
          {
            // decode_at never reports a length past the end of the path, so this index is at most
            // n.
            next[i + decoded.length] = 1;
            any = true;
          }
        }
        break;
      case TokenKind::AnySequence: {
        bool open = false;
        for (size_t i = 0; i <= n; ++i) {
          // Once an offset is reached, every later character boundary is reachable, as is the
          // offset itself for an empty run.
          open = open || reached[i];
          if (open && is_char_boundary(path, i)) {
            next[i] = 1;
            any = true;
          }
        }
        break;
      }
      case TokenKind::AnySegments: {
        bool open = false;
        for (size_t i = 0; i <= n; ++i) {
          if (reached[i]) {
            next[i] = 1;
            any = true;
          }
          if (i > 0 && open && path[i - 1] == '/') {
            next[i] = 1;
            any = true;
          }
          open = open || reached[i];
        }
        break;
      }
    }
    // With no offset left, no later token can add one, so the answer is settled.
    if (!any) return false;
    reached.swap(next);
  }
  // Reaching n means the whole path was used; an empty pattern therefore matches only an empty
  // path.
  return reached[n] != 0;
}

std::string glob_literal(std::string_view text) {
  std::string pattern;
  pattern.reserve(text.size());
  for (const char current : text) {
    // A ']' needs no quoting, as it is plain outside a class: "a[1]" becomes "a[[]1]".
    if (current == '*' || current == '?' || current == '[') {
      pattern += '[';
      pattern += current;
      pattern += ']';
    } else {
      pattern += current;
    }
  }
  return pattern;
}

}  // namespace mq::domain
