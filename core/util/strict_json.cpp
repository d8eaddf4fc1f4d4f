#include "core/util/strict_json.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unordered_set>

#include "core/util/unicode.h"

namespace mq::util {
namespace {

using Json = nlohmann::ordered_json;
constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<StrictJsonDocument, std::string> parse_document() {
    StrictJsonDocument document;
    positions_ = &document.end_positions;
    auto value = parse_value("", 0);
    if (!value) return std::unexpected(value.error());
    skip_white_space();
    if (index_ < text_.size()) return std::unexpected(peek_error("trailing characters"));
    document.value = std::move(*value);
    return document;
  }

 private:
  using ValueResult = std::expected<Json, std::string>;

  // Position of the last character read (errors found after consuming something). Every
  // value's end is recorded, so the line count is carried forward from the last call instead
  // of recounted from the start: a long answer stays linear to read.
  TextPosition position_of(size_t index) const {
    index = std::min(index, text_.size());
    if (index < counted_to_) {
      counted_to_ = 0;
      counted_line_ = 1;
      counted_line_start_ = 0;
    }
    for (; counted_to_ < index; ++counted_to_) {
      if (text_[counted_to_] == '\n') {
        ++counted_line_;
        counted_line_start_ = counted_to_ + 1;
      }
    }
    return TextPosition{counted_line_, index - counted_line_start_};
  }

  std::string error(std::string_view message) const { return at_position(message, position_of(index_)); }
  // Position of the next character (errors about a character not yet consumed).
  std::string peek_error(std::string_view message) const {
    return at_position(message, position_of(std::min(index_ + 1, text_.size())));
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

  void record_end(const std::string& pointer) { (*positions_)[pointer] = position_of(index_); }

  ValueResult parse_value(const std::string& pointer, int depth) {
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    ValueResult value;
    switch (peek()) {
      case '{':
      case '[':
        if (depth + 1 > kMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
        value = peek() == '{' ? parse_object(pointer, depth + 1) : parse_array(pointer, depth + 1);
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
    if (value) record_end(pointer);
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

  ValueResult parse_number() {
    const size_t start = index_;
    if (peek() == '-') ++index_;
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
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
    errno = 0;
    const double value = std::strtod(copy.c_str(), nullptr);
    if (errno == ERANGE && (value > 1.0 || value < -1.0)) return std::unexpected(error("number out of range"));
    return Json(value);
  }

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

  std::expected<std::string, std::string> parse_string() {
    ++index_;  // opening quote
    std::string out;
    const size_t literal_start = index_;
    for (;;) {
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
      if (static_cast<unsigned char>(c) < 0x20) {
        ++index_;
        return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      out.push_back(c);
      ++index_;
    }
    (void)literal_start;
    if (!is_valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
    return out;
  }

  ValueResult parse_array(const std::string& pointer, int depth) {
    ++index_;  // '['
    Json array = Json::array();
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    if (peek() == ']') {
      ++index_;
      return array;
    }
    for (;;) {
      auto element = parse_value(json_pointer_child(pointer, array.size()), depth);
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
      if (!at_end() && peek() == ']') return std::unexpected(peek_error("trailing comma"));
    }
  }

  ValueResult parse_object(const std::string& pointer, int depth) {
    ++index_;  // '{'
    Json object = Json::object();
    std::unordered_set<std::string> seen_keys;
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (peek() == '}') {
      ++index_;
      return object;
    }
    for (;;) {
      skip_white_space();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() == '}') return std::unexpected(peek_error("trailing comma"));
      if (peek() != '"') return std::unexpected(peek_error("key must be a string"));
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      // The ordered object looks keys up one by one; a set keeps many-membered objects linear.
      if (!seen_keys.insert(*key).second) {
        return std::unexpected(error(fmt::format("duplicate field `{}`", *key)));
      }
      skip_white_space();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() != ':') return std::unexpected(peek_error("expected `:`"));
      ++index_;
      auto member = parse_value(json_pointer_child(pointer, *key), depth);
      if (!member) return std::unexpected(member.error());
      // The key is known to be new, so it is appended without the ordered object's search.
      auto& members = object.get_ref<Json::object_t&>();
      static_cast<Json::object_t::Container&>(members).emplace_back(std::move(*key), std::move(*member));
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
  mutable size_t counted_to_ = 0;
  mutable size_t counted_line_ = 1;
  mutable size_t counted_line_start_ = 0;
  std::map<std::string, TextPosition>* positions_ = nullptr;
};

}  // namespace

std::string at_position(std::string_view message, TextPosition position) {
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

TextPosition StrictJsonDocument::end_of(const std::string& pointer) const {
  const auto found = end_positions.find(pointer);
  return found == end_positions.end() ? TextPosition{} : found->second;
}

std::expected<StrictJsonDocument, std::string> parse_strict_json_document(std::string_view text) {
  return Parser(text).parse_document();
}

std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text) {
  auto document = parse_strict_json_document(text);
  if (!document) return std::unexpected(document.error());
  return std::move(document->value);
}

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
