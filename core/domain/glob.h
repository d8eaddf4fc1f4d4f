#pragma once

#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mq::domain {

// A compiled glob of the context selection, matched against a whole '/'-separated relative
// path:
//   '?'      one character (a whole UTF-8 sequence), '/' included;
//   '*'      any run of characters, '/' included;
//   '**'     as a whole segment only: any run of whole segments, none included;
//   '[...]'  one character of the class ('a-z' ranges, a leading '!' negates, a ']' right
//            after the opening bracket is a member).
// Matching is case-sensitive and a leading '.' needs no literal match. A '**' that is not a
// whole segment, and a bracket that is never closed, do not compile.
class GlobPattern {
 public:
  [[nodiscard]] static Result<GlobPattern> compile(std::string_view pattern);

  [[nodiscard]] bool matches(std::string_view path) const;
  [[nodiscard]] const std::string& text() const { return text_; }

  struct CharRange {
    char32_t first;
    char32_t last;
  };
  enum class TokenKind : std::uint8_t {
    Literal,      // one byte, compared exactly
    AnyChar,      // '?'
    AnySequence,  // '*', or a trailing '**'
    AnySegments,  // '**/': nothing, or any run ending in '/'
    Class,        // '[...]'
  };
  struct Token {
    TokenKind kind = TokenKind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<CharRange> ranges;
  };

 private:
  GlobPattern(std::string text, std::vector<Token> tokens) : text_(std::move(text)), tokens_(std::move(tokens)) {}

  std::string text_;
  std::vector<Token> tokens_;
};

// The pattern that matches exactly `text` and nothing else: each '*', '?' and '[' in it is put
// in a class of its own ("[*]"), as the patterns have no escape character. A folder or file name
// the user chose may hold any of them, and must still name only itself.
[[nodiscard]] std::string glob_literal(std::string_view text);

}  // namespace mq::domain
