#include "desktop/commands/answer.h"

#include "core/provider/http/store_error_text.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <charconv>

namespace mq::desktop::commands {
namespace {

// nlohmann's compact writer for one value, bytes that are not UTF-8 written as U+FFFD.
void append_as_library_writes(const Json& value, std::string& out) {
  out += model::json::to_compact_text(value);
}

// A text needs escaping when it holds a quote, a backslash or a control character; bytes of
// 0x80 and above are copied when the whole text is valid UTF-8. One pass without early exits,
// so the compiler can check many bytes at once.
bool is_plain_text(std::string_view text, bool& has_non_ascii) {
  unsigned escape = 0;
  unsigned high = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    escape |=
        static_cast<unsigned>(byte < 0x20) | static_cast<unsigned>(byte == '"') | static_cast<unsigned>(byte == '\\');
    high |= byte & 0x80u;
  }
  has_non_ascii = high != 0;
  return escape == 0;
}

void append_string(const std::string& text, std::string& out) {
  bool has_non_ascii = false;
  if (!is_plain_text(text, has_non_ascii) || (has_non_ascii && !util::is_valid_utf8(text))) {
    out += model::json::to_compact_text(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

template <typename Integer>
void append_integer(Integer number, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// The same text as the library's compact writer, written in one pass with whole runs of plain
// text copied at once: an answer that lists a hundred records is mostly such runs.
void append_compact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(key, out);
        out += ':';
        append_compact(member, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        append_compact(element, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_string(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_integer:
      append_integer(value.get<std::int64_t>(), out);
      return;
    case Json::value_t::number_unsigned:
      append_integer(value.get<std::uint64_t>(), out);
      return;
    default:  // floating point, binary, discarded: rare in answers, written as the library does
      append_as_library_writes(value, out);
      return;
  }
}

}  // namespace

Json app_error_to_invoke_error(const AppError& error) {
  return error.to_json_value();
}

// A store's own wording (status lines, its JSON, the transport's phrases) is put in words the
// user reads; the raw text stays in the details and goes to the log.
Answer error_answer(const AppError& error) {
  return Answer::rejection(
      app_error_to_invoke_error(provider::in_plain_words_now(error, "marrowquill_desktop_lib::commands")));
}

Answer refusal_answer(std::string text) {
  return Answer::rejection(Json(std::move(text)));
}

Answer unknown_command_answer(std::string_view name) {
  return refusal_answer(fmt::format("Command {} not found", name));
}

std::string answer_text(const Answer& answer) {
  std::string text;
  append_compact(answer.value, text);
  return text;
}

}  // namespace mq::desktop::commands
