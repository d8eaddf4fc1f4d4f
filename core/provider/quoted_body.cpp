#include "core/provider/quoted_body.h"

#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace mq::provider {
namespace {

constexpr std::string_view kRedactedValue = "[REDACTED]";

// The names whose values a token request or answer carries as secrets.
constexpr std::array<std::string_view, 5> kTokenSecretNames = {"access_token", "refresh_token", "code", "code_verifier",
                                                               "client_secret"};

bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string excerpt_of(std::string_view text, std::size_t received_bytes) {
  if (text.size() <= kQuotedBodyBytes) return std::string(text);
  return fmt::format("{}\u2026 ({} bytes)", util::whole_character_prefix(text, kQuotedBodyBytes), received_bytes);
}

// The end of the JSON value that starts at `start`: past the closing quote of a string
// (escapes skipped; the end of the text when it is cut off), else at the next delimiter.
std::size_t json_value_end(std::string_view text, std::size_t start) {
  if (start < text.size() && text[start] == '"') {
    std::size_t at = start + 1;
    while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    return std::min(at + 1, text.size());
  }
  std::size_t at = start;
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !is_json_blank(text[at])) ++at;
  return at;
}

// The end of the quoted secret name ("access_token" with its quotes) at `at`, if one is there.
std::optional<std::size_t> quoted_name_end(std::string_view text, std::size_t at) {
  if (text[at] != '"') return std::nullopt;
  for (const std::string_view name : kTokenSecretNames) {
    const std::size_t end = at + 1 + name.size();
    if (end < text.size() && text.compare(at + 1, name.size(), name) == 0 && text[end] == '"') return end + 1;
  }
  return std::nullopt;
}

// JSON members: a quoted secret name, a colon, then a value of any type. Other strings are
// passed over whole, so a secret name quoted inside a message is left as it is.
std::string redact_json_members(std::string_view body) {
  std::string redacted;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < body.size()) {
    const auto name_end = quoted_name_end(body, at);
    if (!name_end) {
      at = body[at] == '"' ? json_value_end(body, at) : at + 1;
      continue;
    }
    std::size_t colon = *name_end;
    while (colon < body.size() && is_json_blank(body[colon])) ++colon;
    if (colon >= body.size() || body[colon] != ':') {
      at = *name_end;
      continue;
    }
    std::size_t start = colon + 1;
    while (start < body.size() && is_json_blank(body[start])) ++start;
    const std::size_t end = json_value_end(body, start);
    redacted.append(body.substr(copied, start - copied));
    const bool quoted = start < body.size() && body[start] == '"';
    redacted.append(quoted ? fmt::format("\"{}\"", kRedactedValue) : std::string(kRedactedValue));
    copied = end;
    at = end;
  }
  redacted.append(body.substr(copied));
  return redacted;
}

bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && text.compare(at, word.size(), word) == 0;
}

// "%3D" (the form's "=" percent-encoded once more, as a quoted request line shows it).
bool is_encoded_equals(std::string_view text, std::size_t at) {
  return text.size() - at >= 3 && text[at] == '%' && text[at + 1] == '3' &&
         (text[at + 2] == 'D' || text[at + 2] == 'd');
}

// "%26", the encoded "&".
bool is_encoded_ampersand(std::string_view text, std::size_t at) {
  return text.size() - at >= 3 && text[at] == '%' && text[at + 1] == '2' && text[at + 2] == '6';
}

bool ends_form_value(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) return true;
  return std::string_view("&\"'<>\\,;{}[]() ").find(c) != std::string_view::npos;
}

// The length of the secret name and its "=" (or "%3D") starting at `at`, or 0.
std::size_t form_name_length(std::string_view text, std::size_t at) {
  const bool after_separator =
      at == 0 || !is_name_character(text[at - 1]) || (at >= 3 && is_encoded_ampersand(text, at - 3));
  if (!after_separator) return 0;
  for (const std::string_view name : kTokenSecretNames) {
    if (!starts_with_at(text, at, name)) continue;
    const std::size_t next = at + name.size();
    if (next < text.size() && text[next] == '=') return name.size() + 1;
    if (is_encoded_equals(text, next)) return name.size() + 3;
  }
  return 0;
}

// Form fields: a secret name after the start, "&" or any other non-name character, then "="
// and the value up to the next separator.
std::string redact_form_fields(std::string_view body) {
  std::string redacted;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t name_length = form_name_length(body, at);
    if (name_length == 0) {
      ++at;
      continue;
    }
    const std::size_t start = at + name_length;
    std::size_t end = start;
    while (end < body.size() && !ends_form_value(body[end]) && !is_encoded_ampersand(body, end)) ++end;
    if (end > start) {
      redacted.append(body.substr(copied, start - copied));
      redacted.append(kRedactedValue);
      copied = end;
    }
    at = end;
  }
  redacted.append(body.substr(copied));
  return redacted;
}

}  // namespace

std::string body_excerpt(std::string_view body) {
  return excerpt_of(body, body.size());
}

std::string redact_token_body(std::string_view body) {
  return redact_form_fields(redact_json_members(body));
}

std::string token_body_excerpt(std::string_view body) {
  return excerpt_of(redact_token_body(body), body.size());
}

}  // namespace mq::provider
