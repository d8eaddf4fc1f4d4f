/*
 * Turns parsed JSON values into typed C++ values, or into one error text naming what was found and
 * expected. The scalar readers return texts without a position; the callbacks made by `into` add
 * it through Location::place, where the value's place is still known. ObjectReader::run finds the
 * callback registered for a member and passes it the value and its Location, and the callback
 * writes into the caller's field. Callbacks hold references, so the fields must outlive the
 * reader, and a failed run leaves earlier members stored.
 */
#include "core/model/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace mq::model::json {
namespace {

// Floating-point numbers as the reader's messages show them: "1.5", "2.0", "1e300".
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // A whole double such as 2.0 formats as "2", which would pass for an integer in a message, so it
  // gains ".0".
  if (text.find_first_of(".eE") == std::string::npos && text.find("inf") == std::string::npos &&
      text.find("nan") == std::string::npos) {
    text += ".0";
  }
  return text;
}

}  // namespace

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case Json::value_t::null:
      return "unit value";
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

ReadError invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(found), expected);
}

ReadError missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

ReadError duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

ReadError unknown_variant(std::string_view found, const std::vector<std::string_view>& accepted) {
  std::string list;
  if (accepted.size() == 2) {
    list = fmt::format("`{}` or `{}`", accepted[0], accepted[1]);
  } else if (accepted.size() == 1) {
    list = fmt::format("`{}`", accepted[0]);
  } else {
    list = "one of ";
    for (size_t i = 0; i < accepted.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", accepted[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", found, list);
}

ReadResult<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

ReadResult<std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

ReadResult<uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // is_number_integer is also true for unsigned values, so the unsigned test comes first. What is
  // left is stored signed, such as a parsed -5, and is refused as a bad value, not a bad type.
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", value.get<int64_t>()));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

ReadResult<uint32_t> read_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    // 4294967295 passes; 4294967296 is refused, where the cast below would turn it into 0.
    if (number > std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    return static_cast<uint32_t>(number);
  }
  if (value.is_number_integer()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", value.get<int64_t>()));
  }
  return std::unexpected(invalid_type(value, "u32"));
}

ReadResult<VariantTag> read_variant_tag(const Json& value, const std::vector<std::string_view>& accepted) {
  const auto index_of = [&accepted](const std::string& name) -> ReadResult<size_t> {
    // The result is the position in `accepted`, and read_unit_enum casts it to the enumeration, so
    // reordering the list changes which value a name yields.
    const auto found = std::find(accepted.begin(), accepted.end(), name);
    if (found == accepted.end()) return std::unexpected(unknown_variant(name, accepted));
    return static_cast<size_t>(found - accepted.begin());
  };
  if (value.is_string()) {
    auto index = index_of(value.get_ref<const std::string&>());
    if (!index) return std::unexpected(index.error());
    // A null pointer marks the bare name, which keeps "custom" apart from {"custom":null}, whose
    // payload points at a JSON null.
    return VariantTag{*index, nullptr};
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "string or map"));
  // Both {} and an object with two keys stop here, so the first member taken below exists and is
  // the sole one.
  if (value.size() != 1) return std::unexpected(ReadError("invalid value: map, expected map with a single key"));
  const auto member = value.items().begin();
  auto index = index_of(member.key());
  if (!index) return std::unexpected(index.error());
  // The payload points into `value` and owns nothing, so the tag must not outlive that JSON.
  return VariantTag{*index, &member.value()};
}

ReadResult<size_t> read_unit_variant(const Json& value, const std::vector<std::string_view>& accepted) {
  auto tag = read_variant_tag(value, accepted);
  if (!tag) return std::unexpected(tag.error());
  // The pointer is tested first because the bare name has no payload to look at. {"github":null}
  // passes, while {"github":1} fails with "invalid type: integer `1`, expected unit".
  if (tag->payload != nullptr && !tag->payload->is_null()) return std::unexpected(invalid_type(*tag->payload, "unit"));
  return tag->index;
}

ReadResult<int64_t> read_i64(const Json& value) {
  // An unsigned value also counts as an integer; one above the signed range must be refused
  // before the conversion would wrap it to a negative number.
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<uint64_t>();
    if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", unsigned_value));
    }
    return static_cast<int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

ReadResult<util::Timestamp> read_timestamp(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "an RFC 3339 formatted date and time string"));
  }
  auto parsed = util::parse_rfc3339(value.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error());
  return *parsed;
}

ReadResult<std::vector<std::string>> read_string_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_string(element);
    // The message does not say which element failed, since this reader gets no Location; `into`
    // places it at the list as a whole.
    if (!text) return std::unexpected(text.error());
    list.push_back(std::move(*text));
  }
  return list;
}

Location Location::child(std::string_view key) const {
  return Location{document, util::json_pointer_child(pointer, key)};
}

Location Location::child(size_t index) const {
  return Location{document, util::json_pointer_child(pointer, index)};
}

ReadError Location::place(ReadError error) const {
  // Without a document the text stays bare. Otherwise the pointer is the lookup key and must name
  // a value of this document, so a missing member is placed at its enclosing object.
  if (document == nullptr) return error;
  return util::at_position(error, document->end_of(pointer));
}

// The key is copied, so a temporary will do. Registration order decides which missing member is
// reported first; if a key is registered twice, only the first reader runs.
ObjectReader& ObjectReader::required(std::string_view key, MemberReader read) {
  members_.push_back({std::string(key), true, std::move(read)});
  return *this;
}

ObjectReader& ObjectReader::optional(std::string_view key, MemberReader read) {
  members_.push_back({std::string(key), false, std::move(read)});
  return *this;
}

// Members present are read first, in the object's own order, and required keys are checked
// afterwards. With `id` required and `size` read as a number, {"size":"x"} fails on `size`, not on
// the missing `id`.
ReadResult<void> ObjectReader::run() const {
  for (const auto& [key, value] : object_.items()) {
    const auto member =
        std::find_if(members_.begin(), members_.end(), [&key](const Member& m) { return m.key == key; });
    if (member == members_.end()) continue;
    const Location at = where_.child(key);
    auto read = member->read(value, at);
    // Errors from nested readers already carry their own position.
    if (!read) return std::unexpected(read.error());
  }
  for (const auto& member : members_) {
    // Presence goes by key alone: a required member holding null counts as given, and its own
    // reader accepts or refuses the null.
    if (member.required && !object_.contains(member.key))
      return std::unexpected(where_.place(missing_field(member.key)));
  }
  return {};
}

namespace {

template <typename T, typename Reader>
ObjectReader::MemberReader store_with(T& field, Reader reader) {
  return [&field, reader](const Json& value, const Location& where) -> ReadResult<void> {
    auto read = reader(value);
    if (!read) return std::unexpected(where.place(read.error()));
    // Reached only on success, so a refused value leaves the field as it was, as does a member
    // that is not in the object.
    field = std::move(*read);
    return {};
  };
}

template <typename T>
ObjectReader::MemberReader store_optional_with(std::optional<T>& field, ReadResult<T> (*reader)(const Json&)) {
  return [&field, reader](const Json& value, const Location& where) -> ReadResult<void> {
    auto read = read_optional<T>(value, reader);
    if (!read) return std::unexpected(where.place(read.error()));
    // Null reads as an empty optional, so this clears whatever the field held; a member left out
    // keeps the old content.
    field = std::move(*read);
    return {};
  };
}

}  // namespace

ObjectReader::MemberReader into(bool& field) {
  return store_with(field, read_bool);
}
ObjectReader::MemberReader into(std::string& field) {
  return store_with(field, read_string);
}
ObjectReader::MemberReader into(std::optional<std::string>& field) {
  return store_optional_with(field, read_string);
}
ObjectReader::MemberReader into_nullable(std::optional<std::optional<std::string>>& field) {
  // The inner optional is assigned as a whole, so null gives a present outer with an empty inner,
  // "x" fills both, and a member not given leaves the field untouched.
  return store_with(field, [](const Json& value) { return read_optional(value, read_string); });
}
ObjectReader::MemberReader into(uint64_t& field) {
  return store_with(field, read_u64);
}
ObjectReader::MemberReader into(std::optional<uint64_t>& field) {
  return store_optional_with(field, read_u64);
}
ObjectReader::MemberReader into(uint32_t& field) {
  return store_with(field, read_u32);
}
ObjectReader::MemberReader into(int64_t& field) {
  return store_with(field, read_i64);
}
ObjectReader::MemberReader into(std::optional<Json>& field) {
  return [&field](const Json& value, const Location&) -> ReadResult<void> {
    // Without this branch null would be stored as a present optional holding a JSON null.
    if (value.is_null()) {
      field.reset();
    } else {
      field = value;
    }
    return {};
  };
}
ObjectReader::MemberReader into(util::Timestamp& field) {
  return store_with(field, read_timestamp);
}
ObjectReader::MemberReader into(std::optional<util::Timestamp>& field) {
  return store_optional_with(field, read_timestamp);
}
ObjectReader::MemberReader into(std::vector<std::string>& field) {
  return store_with(field, read_string_list);
}

std::string to_compact_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

ReadResult<std::map<std::string, std::string>> read_string_map(const Json& value, const Location& where) {
  if (!value.is_object()) return std::unexpected(where.place(invalid_type(value, "a map")));
  std::map<std::string, std::string> map;
  for (const auto& [key, member] : value.items()) {
    auto text = read_string(member);
    // The position is that of the failing member, not the map: {"a":"x","b":5} is refused at `b`.
    // The partly filled map is dropped.
    if (!text) return std::unexpected(where.child(key).place(text.error()));
    map[key] = std::move(*text);
  }
  return map;
}

}  // namespace

ObjectReader::MemberReader into(std::map<std::string, std::string>& field) {
  return [&field](const Json& value, const Location& where) -> ReadResult<void> {
    auto map = read_string_map(value, where);
    // read_string_map has already placed its error; placing it again would append a second
    // position.
    if (!map) return std::unexpected(map.error());
    field = std::move(*map);
    return {};
  };
}

ObjectReader::MemberReader into(std::optional<std::map<std::string, std::string>>& field) {
  return [&field](const Json& value, const Location& where) -> ReadResult<void> {
    if (value.is_null()) {
      field.reset();
      return {};
    }
    auto map = read_string_map(value, where);
    if (!map) return std::unexpected(map.error());
    field = std::move(*map);
    return {};
  };
}

Json time_value(util::Timestamp time) {
  return Json(util::format_json_time(time));
}

Json time_value(const std::optional<util::Timestamp>& time) {
  return time ? time_value(*time) : Json(nullptr);
}

// ObjectReader iterates without checking the kind of value, so a record reader needs this test
// first. `name` goes into the message word for word.
ReadResult<void> expect_object(const Json& value, const Location& where, std::string_view name) {
  if (value.is_object()) return {};
  return std::unexpected(where.place(invalid_type(value, name)));
}

}  // namespace mq::model::json
