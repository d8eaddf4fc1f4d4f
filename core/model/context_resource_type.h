#pragma once

#include "core/model/json_reader.h"
#include "core/result.h"

#include <string>
#include <string_view>

namespace mq::model {

// The kind of a context file. Six fixed kinds, or a custom kind carrying its own text.
// JSON: "file", "rule", ... or {"custom":"text"}; database text: the kind's word or the
// custom text itself.
struct ContextResourceType {
  enum class Kind {
    File,
    Rule,
    Prompt,
    Skill,
    Session,
    Conversation,
    Custom,
  };

  Kind kind = Kind::File;
  std::string custom_text;  // only meaningful for Kind::Custom

  [[nodiscard]] static ContextResourceType file() { return {Kind::File, {}}; }
  [[nodiscard]] static ContextResourceType of(Kind kind) { return {kind, {}}; }
  [[nodiscard]] static ContextResourceType custom(std::string text) { return {Kind::Custom, std::move(text)}; }

  // "file", "rule", ..., or the custom text.
  [[nodiscard]] std::string to_db_text() const;
  [[nodiscard]] json::Json to_json_value() const;

  // The JSON form, names matched exactly; the bare "custom" is refused (it needs its text).
  [[nodiscard]] static json::ReadResult<ContextResourceType> read(const json::Json& value, const json::Location& where);
  // The lenient reading of a stored word: trimmed and lower-cased; an unknown word becomes a
  // custom kind; blank text is a VALIDATION_ERROR.
  [[nodiscard]] static Result<ContextResourceType> parse(std::string_view text);
  // The parsed type, or "file" for a text that is not one.
  [[nodiscard]] static ContextResourceType parse_or_file(std::string_view text) { return parse(text).value_or(file()); }

  bool operator==(const ContextResourceType&) const = default;
};

}  // namespace mq::model
