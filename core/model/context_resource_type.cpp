/*
 * Converts a context resource type between its enum, its JSON form and its database word. The
 * fixed kinds share one name table, indexed by the enum value, while a custom kind carries its own
 * text. Reading JSON is strict and reports where the error lies; parsing a stored word is lenient
 * and fails only on blank text.
 */
#include "core/model/context_resource_type.h"

#include "core/util/unicode.h"

namespace mq::model {
namespace {

using Kind = ContextResourceType::Kind;

// In declaration order; "custom" last, matching Kind::Custom.
const std::vector<std::string_view>& kind_names() {
  static const std::vector<std::string_view> names{"file",    "rule",         "prompt", "skill",
                                                   "session", "conversation", "custom"};
  return names;
}

constexpr size_t kCustomIndex = static_cast<size_t>(Kind::Custom);

}  // namespace

std::string ContextResourceType::to_db_text() const {
  if (kind == Kind::Custom) return custom_text;
  return std::string(kind_names().at(static_cast<size_t>(kind)));
}

json::Json ContextResourceType::to_json_value() const {
  if (kind != Kind::Custom) return json::Json(to_db_text());
  json::Json out = json::Json::object();
  out["custom"] = custom_text;
  return out;
}

json::ReadResult<ContextResourceType> ContextResourceType::read(const json::Json& value, const json::Location& where) {
  auto tag = json::read_variant_tag(value, kind_names());
  if (!tag) return std::unexpected(where.place(tag.error()));
  if (tag->index != kCustomIndex) {
    // A fixed kind may come as a bare word or with a null payload: "file" and {"file":null} both
    // give File, while {"file":1} is refused.
    if (tag->payload != nullptr && !tag->payload->is_null()) {
      return std::unexpected(where.place(json::invalid_type(*tag->payload, "unit")));
    }
    return of(static_cast<Kind>(tag->index));
  }
  if (tag->payload == nullptr) {
    return std::unexpected(where.place("invalid type: unit variant, expected newtype variant"));
  }
  auto text = json::read_string(*tag->payload);
  // The error is placed one level deeper, at the key "custom", because the wrong value is the
  // payload and not the whole object.
  if (!text) return std::unexpected(where.child("custom").place(text.error()));
  return custom(std::move(*text));
}

Result<ContextResourceType> ContextResourceType::parse(std::string_view text) {
  std::string word = util::to_lower_full(util::trim_white_space_view(text));
  if (word.empty()) return fail(AppError::validation("Context resource type cannot be empty"));
  // The loop stops before "custom", so that stored word becomes a custom kind with the text
  // "custom". " Rule " gives Rule, and "My Notes" gives a custom kind with the text "my notes".
  for (size_t i = 0; i < kCustomIndex; ++i) {
    if (kind_names()[i] == word) return of(static_cast<Kind>(i));
  }
  return custom(std::move(word));
}

}  // namespace mq::model
