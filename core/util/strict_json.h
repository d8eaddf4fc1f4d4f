#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace mq::util {

// Line and column, both counted from 1, of the character where reading stopped.
struct TextPosition {
  size_t line = 1;
  size_t column = 0;
  bool operator==(const TextPosition&) const = default;
};

[[nodiscard]] std::string at_position(std::string_view message, TextPosition position);

// A parsed text that can tell where reading of a value ended, the value named by its JSON
// pointer ("" for the whole text, "/resources/0/hash" for a member). Record readers use the
// positions to place their own errors ("missing field `x` at line 1 column 9"). Positions are
// only needed for errors, so none are kept: end_of finds the value in the kept text, in time
// linear in the text, and a pointer that names no value gives line 1 column 0.
struct StrictJsonDocument {
  nlohmann::ordered_json value;
  std::string text;

  [[nodiscard]] TextPosition end_of(const std::string& pointer) const;
};

// Reads text that must hold exactly one JSON value followed by nothing but white space
// (space, tab, line feed, carriage return), nested no deeper than 128 arrays or objects, with
// no key given twice in one object. Unlike nlohmann's own parser, it refuses repeated keys and
// deep nesting. Errors are one text ending " at line L column C", for example
// "trailing characters at line 1 column 4", "recursion limit exceeded at line 1 column 129",
// "duplicate field `a` at line 1 column 11".
[[nodiscard]] std::expected<StrictJsonDocument, std::string> parse_strict_json_document(std::string_view text);
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text);

// Appends one reference token to a JSON pointer, escaping "~" and "/".
[[nodiscard]] std::string json_pointer_child(const std::string& parent, std::string_view token);
[[nodiscard]] std::string json_pointer_child(const std::string& parent, size_t index);

}  // namespace mq::util
