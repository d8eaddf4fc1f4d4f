#include "core/model/pretty_json_text.h"

#include <array>
#include <charconv>

#include "core/util/unicode.h"

namespace mq::model::json {

void PrettyJsonText::begin_object() {
  open('{');
}
void PrettyJsonText::end_object() {
  close('}');
}
void PrettyJsonText::begin_array() {
  open('[');
}
void PrettyJsonText::end_array() {
  close(']');
}

void PrettyJsonText::open(char bracket) {
  before_value();
  out_ += bracket;
  filled_.push_back(false);
}

void PrettyJsonText::close(char bracket) {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) new_line();
  out_ += bracket;
}

void PrettyJsonText::key(std::string_view name) {
  before_value();
  quoted(name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonText::string(std::string_view text) {
  before_value();
  quoted(text);
}

void PrettyJsonText::number(std::uint64_t value) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void PrettyJsonText::value(const Json& value) {
  before_value();
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::strict);
  // Dump indents from the left margin; every line after the first moves in to this depth. The
  // text holds no line break but those (a string's own are escaped).
  const std::string margin(2 * filled_.size(), ' ');
  for (const char c : text) {
    out_ += c;
    if (c == '\n') out_ += margin;
  }
}

std::optional<std::string> PrettyJsonText::take() {
  if (spoiled_) return std::nullopt;
  return std::move(out_);
}

// A value in an array comes after a comma and a line break; one after its key follows it.
void PrettyJsonText::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  new_line();
}

void PrettyJsonText::new_line() {
  out_ += '\n';
  out_.append(2 * filled_.size(), ' ');
}

namespace {

// The bytes a string's text must be looked at for: those JSON escapes (quote, backslash and the
// control characters) and those outside ASCII, which only then send the text through the UTF-8
// check. The usual text (a path, a hash, a time) holds none and is copied as it is.
constexpr std::array<bool, 256> kNoticed = [] {
  std::array<bool, 256> noticed{};
  for (int c = 0; c < 256; ++c) noticed[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return noticed;
}();

}  // namespace

// Escaped as dump escapes UTF-8 text: quote, backslash and the control characters, the five
// with a short form in it, the others as \u00XX in lower-case hex.
void PrettyJsonText::quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  bool ascii = true;
  std::size_t plain_from = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (!kNoticed[static_cast<unsigned char>(c)]) continue;
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      continue;
    }
    out_.append(text.substr(plain_from, index - plain_from));
    plain_from = index + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        out_ += "\\u00";
        out_ += kHex[byte >> 4];
        out_ += kHex[byte & 0x0f];
      }
    }
  }
  out_.append(text.substr(plain_from));
  out_ += '"';
  if (!ascii && !util::is_valid_utf8(text)) spoiled_ = true;
}

}  // namespace mq::model::json
