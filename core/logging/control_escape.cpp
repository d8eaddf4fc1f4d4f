#include "core/logging/control_escape.h"

#include <fmt/format.h>

namespace mq::logging {
namespace {

bool is_c0_or_delete(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// U+0080..U+009F: the C1 controls, among them NEL (U+0085), which some viewers take as a line
// break. In UTF-8 they are 0xC2 followed by 0x80..0x9F.
bool is_c1_at(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// U+2028 and U+2029 (E2 80 A8 / E2 80 A9), the Unicode line and paragraph separators.
bool is_separator_at(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xE2 && at + 2 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9);
}

void append_c0_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += fmt::format("\\x{:02x}", byte);
  }
}

bool needs_escape(std::string_view body) {
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (is_c0_or_delete(static_cast<unsigned char>(body[at])) || is_c1_at(body, at) || is_separator_at(body, at)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string escape_control_characters(std::string_view line) {
  const bool ends_line = line.ends_with('\n');
  const std::string_view body = ends_line ? line.substr(0, line.size() - 1) : line;
  // Almost every line holds none: leave those untouched without building a copy twice.
  if (!needs_escape(body)) return std::string(line);
  std::string out;
  out.reserve(line.size() + 16);
  for (std::size_t at = 0; at < body.size(); ++at) {
    const auto byte = static_cast<unsigned char>(body[at]);
    if (is_c0_or_delete(byte)) {
      append_c0_escape(out, byte);
    } else if (is_c1_at(body, at)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(body[at + 1]));
      ++at;
    } else if (is_separator_at(body, at)) {
      out += static_cast<unsigned char>(body[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      at += 2;
    } else {
      out += body[at];
    }
  }
  if (ends_line) out += '\n';
  return out;
}

}  // namespace mq::logging
