/*
 * Reads JSON text by recursive descent into nlohmann's ordered values, and can later find where a
 * value in that text ended. Parser moves one offset forward over the text; its methods return
 * std::expected, so the first failure passes up through the nested calls already carrying its line
 * and column. ValueLocator follows a JSON pointer through text without building values, and
 * borrows Parser only to decode keys. It does little checking of its own, so it must be given text
 * that Parser has accepted. Both keep their offset as a count of bytes consumed, which position_of
 * turns into a line and column.
 */
#include "core/util/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "core/util/unicode.h"

namespace mq::util {
namespace {

using Json = nlohmann::ordered_json;
// The outermost array or object is level 1, so level 128 is still read and the bracket that opens
// level 129 is refused. This bounds the mutual recursion of parse_value, parse_array and
// parse_object, and with it the stack they use.
constexpr int kMaxDepth = 128;

// Line and column of the character before `index`, found by counting from the start: only
// errors ask for it, once each.
TextPosition position_of(std::string_view text, size_t index) {
  TextPosition position;
  size_t line_start = 0;
  const size_t end = std::min(index, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  // An offset counts the bytes before it, so it is also the column, from 1, of the last of them:
  // offset 4 in `null` is column 4, the final l. Right after a line feed the column is 0 on the
  // new line. A character of two UTF-8 bytes takes two columns.
  position.column = index - line_start;
  return position;
}

// The keys of one object seen so far. Small objects (nearly all) are searched directly in
// their members; past a few members the keys go into a hash set, so that a large object is
// still read in linear time.
class MemberKeys {
 public:
  // False when the key is already a member.
  bool insert(const Json::object_t::Container& members, const std::string& key) {
    // The caller appends a member only after insert has accepted its key, so `members` holds the
    // earlier keys and not the one being tested.
    if (members.size() < kDirectSearchLimit) {
      return std::none_of(members.begin(), members.end(), [&](const auto& member) { return member.first == key; });
    }
    // Runs once, when the 17th key arrives: the 16 keys already in `members` are copied in, and
    // later keys enter through the insert below. Without the copy, a repeat of an early key would
    // go unnoticed.
    if (seen_.empty()) {
      seen_.reserve(members.size() * 2);
      for (const auto& member : members) seen_.insert(member.first);
    }
    return seen_.insert(key).second;
  }

 private:
  static constexpr size_t kDirectSearchLimit = 16;
  std::unordered_set<std::string> seen_;
};

// Holds only a view, so the text must outlive the parser. An instance reads forward once and
// nothing resets index_. peek does no bounds check: call it only after at_end has returned false.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // For the locator: reads the string that starts at the beginning of the text.
  std::expected<std::string, std::string> read_string_here() { return parse_string(); }
  // After read_string_here succeeds, this count includes both quotes, so the locator can add it to
  // its own offset.
  size_t consumed() const { return index_; }

  std::expected<Json, std::string> parse_whole() {
    auto value = parse_value(0);
    if (!value) return std::unexpected(value.error());
    skip_white_space();
    // parse_value stops right after its value, so anything left over is noticed only here: in
    // `nullx` the literal is accepted and the x is reported at column 5.
    if (index_ < text_.size()) return std::unexpected(peek_error("trailing characters"));
    return value;
  }

 private:
  using ValueResult = std::expected<Json, std::string>;

  // Position of the last character read (errors found after consuming something).
  std::string error(std::string_view message) const { return at_position(message, position_of(text_, index_)); }
  // Position of the next character (errors about a character not yet consumed).
  std::string peek_error(std::string_view message) const {
    // The consumed count plus one is the column of the unread character; the cap keeps the offset
    // within the text.
    return at_position(message, position_of(text_, std::min(index_ + 1, text_.size())));
  }

  void skip_white_space() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++index_;
    }
  }

  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }

  // `depth` is the number of arrays and objects already open around this value. Scalars ignore it;
  // a container passes its own level on to its children.
  ValueResult parse_value(int depth) {
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    ValueResult value;
    switch (peek()) {
      case '{':
      case '[':
        if (depth + 1 > kMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
        value = peek() == '{' ? parse_object(depth + 1) : parse_array(depth + 1);
        break;
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(text.error());
        value = Json(std::move(*text));
        break;
      }
      case 't':
        value = parse_literal("true", Json(true));
        break;
      case 'f':
        value = parse_literal("false", Json(false));
        break;
      case 'n':
        value = parse_literal("null", Json(nullptr));
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          value = parse_number();
        } else {
          return std::unexpected(peek_error("expected value"));
        }
    }
    return value;
  }

  ValueResult parse_literal(std::string_view word, Json result) {
    for (char expected : word) {
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() != expected) return std::unexpected(peek_error("expected ident"));
      ++index_;
    }
    return result;
  }

  // Walks the JSON grammar first to find where the number ends, and converts only that slice. So
  // from_chars and strtod get no spelling that they accept but JSON does not, such as hexadecimal
  // or "inf".
  ValueResult parse_number() {
    const size_t start = index_;
    if (peek() == '-') ++index_;
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    // A leading zero stands alone: in `01` the number ends after the 0, and the 1 is then refused
    // by whoever expects a comma, a closing bracket or the end of the text.
    if (peek() == '0') {
      ++index_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++index_;
    } else {
      return std::unexpected(peek_error("invalid number"));
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++index_;
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() < '0' || peek() > '9') return std::unexpected(peek_error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') ++index_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++index_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++index_;
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() < '0' || peek() > '9') return std::unexpected(peek_error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') ++index_;
    }
    const std::string_view digits = text_.substr(start, index_ - start);
    if (!is_float) {
      // Negative integers are kept as signed and all others as unsigned, so the whole range from
      // -2^63 to 2^64-1 stays exact. When from_chars reports overflow, as for
      // 18446744073709551616, control falls through to the double below.
      if (digits.front() == '-') {
        int64_t value = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc()) return Json(value);
      } else {
        uint64_t value = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc()) return Json(value);
      }
    }
    // Integers beyond 64 bits and every fraction or exponent read as a double.
    const std::string copy(digits);
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    const double value = std::strtod(copy.c_str(), nullptr);
    // ERANGE is reported for results too small as well as too large. Only the large ones are
    // refused: 1e400 comes back as infinity and fails, while 1e-400 comes back as zero or nearly
    // so and is kept.
    if (errno == ERANGE && (value > 1.0 || value < -1.0)) return std::unexpected(error("number out of range"));
    return Json(value);
  }

  // Needs exactly four digits, in either case, and builds the value from the left: `00e9` goes 0,
  // 0, 14, 233.
  std::expected<uint32_t, std::string> parse_hex4() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      const char c = peek();
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::unexpected(peek_error("invalid escape"));
      }
      value = value * 16 + digit;
      ++index_;
    }
    return value;
  }

  // The caller must have joined surrogate pairs already, since a lone half would be encoded here
  // as invalid UTF-8. For example 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3
  // A9.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::expected<void, std::string> parse_escape(std::string& out) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const char c = peek();
    ++index_;
    switch (c) {
      case '"':
        out.push_back('"');
        return {};
      case '\\':
        out.push_back('\\');
        return {};
      case '/':
        out.push_back('/');
        return {};
      case 'b':
        out.push_back('\b');
        return {};
      case 'f':
        out.push_back('\f');
        return {};
      case 'n':
        out.push_back('\n');
        return {};
      case 'r':
        out.push_back('\r');
        return {};
      case 't':
        out.push_back('\t');
        return {};
      case 'u':
        break;
      default:
        return std::unexpected(error("invalid escape"));
    }
    auto first = parse_hex4();
    if (!first) return std::unexpected(first.error());
    uint32_t cp = *first;
    // The second half of a pair cannot come first. Refusing it here leaves the range below as the
    // only surrogates still to handle.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
        return std::unexpected(error("unexpected end of hex escape"));
      }
      index_ += 2;
      auto second = parse_hex4();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  // The cast matters where char is signed: bytes from 0x80 up would be negative there, and UTF-8
  // text would be taken for control characters.
  static bool is_plain_string_byte(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

  std::expected<std::string, std::string> parse_string() {
    // The caller has already seen the quote; it is skipped without a check.
    ++index_;  // opening quote
    std::string out;
    for (;;) {
      const size_t run_start = index_;
      while (!at_end() && is_plain_string_byte(peek())) ++index_;
      out.append(text_.substr(run_start, index_ - run_start));
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      const char c = peek();
      if (c == '"') {
        ++index_;
        break;
      }
      if (c == '\\') {
        ++index_;
        if (auto escaped = parse_escape(out); !escaped) return std::unexpected(escaped.error());
        continue;
      }
      ++index_;  // a control character: the only byte left that is neither plain, quote nor escape
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Raw bytes from 0x80 up were copied unchecked, so the whole string is validated once here.
    // The error is therefore placed at the closing quote, not at the bad byte.
    if (!is_valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
    return out;
  }

  ValueResult parse_array(int depth) {
    ++index_;  // '['
    Json array = Json::array();
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    if (peek() == ']') {
      ++index_;
      return array;
    }
    for (;;) {
      // `depth` is this array's own level; parse_value adds one if the element is itself a
      // container.
      auto element = parse_value(depth);
      if (!element) return std::unexpected(element.error());
      array.push_back(std::move(*element));
      skip_white_space();
      if (at_end()) return std::unexpected(error("EOF while parsing a list"));
      if (peek() == ']') {
        ++index_;
        return array;
      }
      if (peek() != ',') return std::unexpected(peek_error("expected `,` or `]`"));
      ++index_;
      skip_white_space();
      // Looked for here because parse_value would report the bracket only as "expected value". If
      // the text ends after the comma, parse_value reports that.
      if (!at_end() && peek() == ']') return std::unexpected(peek_error("trailing comma"));
    }
  }

  ValueResult parse_object(int depth) {
    ++index_;  // '{'
    Json object = Json::object();
    // ordered_json looks keys up by a linear search, so members are appended past it and
    // repeats are found by MemberKeys.
    auto& members = static_cast<Json::object_t::Container&>(*object.get_ptr<Json::object_t*>());
    MemberKeys keys;
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (peek() == '}') {
      ++index_;
      return object;
    }
    for (;;) {
      skip_white_space();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      // An empty object has already returned above, so a closing brace at the top of the loop can
      // only follow a comma.
      if (peek() == '}') return std::unexpected(peek_error("trailing comma"));
      if (peek() != '"') return std::unexpected(peek_error("key must be a string"));
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      if (!keys.insert(members, *key)) return std::unexpected(error(fmt::format("duplicate field `{}`", *key)));
      skip_white_space();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() != ':') return std::unexpected(peek_error("expected `:`"));
      ++index_;
      auto member = parse_value(depth);
      if (!member) return std::unexpected(member.error());
      members.emplace_back(std::move(*key), std::move(*member));
      skip_white_space();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() == '}') {
        ++index_;
        return object;
      }
      if (peek() != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      ++index_;
    }
  }

  std::string_view text_;
  size_t index_ = 0;
};

// Walks text that has already been read strictly (so it is well formed, with no repeated
// keys) to the value a JSON pointer names, skipping everything else without building values.
class ValueLocator {
 public:
  explicit ValueLocator(std::string_view text) : text_(text) {}

  // Offset just past the named value, or none when the pointer names no value.
  std::optional<size_t> end_of(std::string_view pointer) {
    if (!pointer.empty() && pointer.front() != '/') return std::nullopt;
    skip_white_space();
    while (!pointer.empty()) {
      // Each round takes one token off the front: "/resources/0/hash" gives "resources" and leaves
      // "/0/hash". The rest is empty or starts with a slash, so dropping one character is right
      // every time.
      pointer.remove_prefix(1);
      const size_t slash = pointer.find('/');
      const std::string token = unescape_token(pointer.substr(0, slash));
      pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
      if (at_end()) return std::nullopt;
      // A scalar has nothing to enter, so a pointer that goes on past one names no value.
      const bool found = text_[index_] == '{' ? enter_member(token) : text_[index_] == '[' && enter_element(token);
      if (!found) return std::nullopt;
    }
    skip_value();
    return index_;
  }

 private:
  // One pass from left to right, so decoded output is not decoded again: "~01" becomes "~1", not
  // "/".
  static std::string unescape_token(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        out.push_back(token[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        out.push_back(token[i]);
      }
    }
    return out;
  }

  // Leaves the position at the member's value.
  bool enter_member(const std::string& token) {
    ++index_;  // '{'
    for (;;) {
      skip_white_space();
      if (at_end() || text_[index_] != '"') return false;
      // Keys go through the parser's own string reader, so an escaped key matches the pointer by
      // its decoded text, just as it was stored.
      Parser key_reader(text_.substr(index_));
      auto key = key_reader.read_string_here();
      if (!key) return false;
      index_ += key_reader.consumed();
      skip_white_space();
      ++index_;  // ':'
      skip_white_space();
      if (*key == token) return true;
      skip_value();
      skip_white_space();
      if (at_end() || text_[index_] != ',') return false;
      ++index_;
    }
  }

  // Leaves the position at the element.
  bool enter_element(const std::string& token) {
    size_t wanted = 0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), wanted);
    // The whole token must be a number: "1x" stops early and "-" does not parse, and both name no
    // element.
    if (token.empty() || parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) return false;
    ++index_;  // '['
    for (size_t element = 0;; ++element) {
      skip_white_space();
      if (at_end() || text_[index_] == ']') return false;
      if (element == wanted) return true;
      skip_value();
      skip_white_space();
      if (at_end() || text_[index_] != ',') return false;
      ++index_;
    }
  }

  // A backslash is stepped over together with the character after it, so an escaped quote does not
  // end the string.
  void skip_string() {
    ++index_;  // opening quote
    while (!at_end() && text_[index_] != '"') index_ += text_[index_] == '\\' ? 2 : 1;
    ++index_;  // closing quote
  }

  // Must start on the first character of a value. A scalar leaves depth at 0 and ends the loop
  // after one round; a container runs until its own closing bracket brings depth back to 0.
  // Strings are skipped whole, so brackets inside them are not counted.
  void skip_value() {
    size_t depth = 0;
    do {
      if (at_end()) return;
      const char c = text_[index_];
      if (c == '"') {
        skip_string();
      } else if (c == '{' || c == '[') {
        ++depth;
        ++index_;
      } else if (c == '}' || c == ']') {
        --depth;
        ++index_;
      } else if (c == ',' || c == ':' || is_white_space(c)) {
        ++index_;
      } else {
        while (!at_end() && !is_scalar_end(text_[index_])) ++index_;
      }
    } while (depth > 0);
  }

  static bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_scalar_end(char c) { return c == ',' || c == ']' || c == '}' || c == ':' || is_white_space(c); }
  void skip_white_space() {
    while (!at_end() && is_white_space(text_[index_])) ++index_;
  }
  bool at_end() const { return index_ >= text_.size(); }

  std::string_view text_;
  size_t index_ = 0;
};

}  // namespace

std::string at_position(std::string_view message, TextPosition position) {
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

TextPosition StrictJsonDocument::end_of(const std::string& pointer) const {
  // The offset just past the value is the number of bytes up to its end, so position_of names its
  // last character: "/a" in `{"a":12}` gives offset 7, column 7.
  const auto end = ValueLocator(text).end_of(pointer);
  return end ? position_of(text, *end) : TextPosition{};
}

std::expected<StrictJsonDocument, std::string> parse_strict_json_document(std::string_view text) {
  auto value = Parser(text).parse_whole();
  if (!value) return std::unexpected(value.error());
  // The text is copied, so the document does not depend on the caller's buffer when end_of is
  // called later.
  return StrictJsonDocument{std::move(*value), std::string(text)};
}

std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text) {
  return Parser(text).parse_whole();
}

// The inverse of unescape_token: "a/b" under "/x" gives "/x/a~1b", which the locator reads back as
// a single token.
std::string json_pointer_child(const std::string& parent, std::string_view token) {
  std::string out = parent;
  out.push_back('/');
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string json_pointer_child(const std::string& parent, size_t index) {
  return parent + "/" + std::to_string(index);
}

}  // namespace mq::util
