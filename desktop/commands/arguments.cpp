#include "desktop/commands/arguments.h"

#include "core/util/strict_json.h"

#include <fmt/format.h>

#include <limits>

namespace mq::desktop::commands {
std::expected<Json, std::string> parse_payload(std::string_view text) {
  if (text.size() > kMaxPayloadBytes) {
    return std::unexpected(
        fmt::format("payload of {} bytes exceeds the limit of {} bytes", text.size(), kMaxPayloadBytes));
  }
  // The bridge's reader: linear in the text however many members an object has (building an
  // ordered object member by member is quadratic), nesting bounded, repeated keys refused.
  return util::parse_strict_json(text);
}

model::json::ReadResult<std::uint16_t> read_u16(const Json& value) {
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", number));
    }
    return static_cast<std::uint16_t>(number);
  }
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", value.get<std::int64_t>()));
  }
  return std::unexpected(model::json::invalid_type(value, "u16"));
}

std::string Arguments::refusal(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string Arguments::bytes_refusal(std::string_view key) const {
  return refusal(
      key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
}

Decoded<const Json*> Arguments::find_required(std::string_view key) const {
  if (payload_.raw_bytes) return std::unexpected(bytes_refusal(key));
  if (payload_.value.is_object()) {
    const auto found = payload_.value.find(key);
    if (found != payload_.value.end()) return &*found;
  }
  return std::unexpected(refusal(key, fmt::format("command {} missing required key {}", command_, key)));
}

Decoded<const Json*> Arguments::find_optional(std::string_view key) const {
  if (payload_.raw_bytes) return std::unexpected(bytes_refusal(key));
  if (!payload_.value.is_object()) return nullptr;
  const auto found = payload_.value.find(key);
  if (found == payload_.value.end() || found->is_null()) return nullptr;
  return &*found;
}

Decoded<std::string> Arguments::text(std::string_view key) const {
  return value<std::string>(key, model::json::read_string);
}

Decoded<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  return optional_value<std::string>(key, model::json::read_string);
}

Decoded<bool> Arguments::boolean(std::string_view key) const {
  return value<bool>(key, model::json::read_bool);
}

Decoded<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
  return optional_value<bool>(key, model::json::read_bool);
}

Decoded<std::uint32_t> Arguments::u32(std::string_view key) const {
  return value<std::uint32_t>(key, model::json::read_u32);
}

Decoded<std::optional<std::uint32_t>> Arguments::optional_u32(std::string_view key) const {
  return optional_value<std::uint32_t>(key, model::json::read_u32);
}

Decoded<std::optional<std::uint16_t>> Arguments::optional_u16(std::string_view key) const {
  return optional_value<std::uint16_t>(key, read_u16);
}

Decoded<std::optional<std::uint64_t>> Arguments::optional_u64(std::string_view key) const {
  return optional_value<std::uint64_t>(key, model::json::read_u64);
}

Decoded<std::vector<std::string>> Arguments::text_list(std::string_view key) const {
  return value<std::vector<std::string>>(key, model::json::read_string_list);
}

Decoded<std::optional<std::vector<std::string>>> Arguments::optional_text_list(std::string_view key) const {
  return optional_value<std::vector<std::string>>(key, model::json::read_string_list);
}

}  // namespace mq::desktop::commands
