#pragma once

#include "core/util/strict_json.h"
#include "core/util/time_format.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::model::json {

using Json = nlohmann::ordered_json;

// A reader's failure: one text such as "missing field `id`". Readers of stored text append
// " at line L column C"; readers of command arguments do not.
using ReadError = std::string;
template <typename T>
using ReadResult = std::expected<T, ReadError>;

// How a found value is named in "invalid type" and "invalid value" texts:
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "unit value",
// "sequence", "map".
[[nodiscard]] std::string describe_value(const Json& value);
[[nodiscard]] ReadError invalid_type(const Json& found, std::string_view expected);
[[nodiscard]] ReadError missing_field(std::string_view key);
[[nodiscard]] ReadError duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (two names: "expected `a` or `b`").
[[nodiscard]] ReadError unknown_variant(std::string_view found, const std::vector<std::string_view>& accepted);

// Scalar readers with the usual expectations ("a boolean", "a string", "u64", ...).
[[nodiscard]] ReadResult<bool> read_bool(const Json& value);
[[nodiscard]] ReadResult<std::string> read_string(const Json& value);
[[nodiscard]] ReadResult<uint64_t> read_u64(const Json& value);
[[nodiscard]] ReadResult<uint32_t> read_u32(const Json& value);
[[nodiscard]] ReadResult<int64_t> read_i64(const Json& value);
[[nodiscard]] ReadResult<util::Timestamp> read_timestamp(const Json& value);
// An array of strings ("a sequence"; each element "a string").
[[nodiscard]] ReadResult<std::vector<std::string>> read_string_list(const Json& value);
// An enumeration value in its external form: the bare name ("github") or an object with the
// name as its single key ({"github":null}, {"custom":"text"}). Gives the index of the name in
// `accepted` and, for the object form, the value under it (null pointer for the bare name).
// Refusals: "unknown variant `x`, expected ...", "invalid type: ..., expected string or map",
// "invalid value: map, expected map with a single key".
struct VariantTag {
  size_t index = 0;
  const Json* payload = nullptr;
};
[[nodiscard]] ReadResult<VariantTag> read_variant_tag(const Json& value, const std::vector<std::string_view>& accepted);
// An enumeration without payloads: the bare name, or the object form holding null (anything
// else under the name fails with "invalid type: ..., expected unit").
[[nodiscard]] ReadResult<size_t> read_unit_variant(const Json& value, const std::vector<std::string_view>& accepted);
// The same for an enumeration whose values are declared in the order of `accepted`.
template <typename Enum>
[[nodiscard]] ReadResult<Enum> read_unit_enum(const Json& value, const std::vector<std::string_view>& accepted) {
  auto index = read_unit_variant(value, accepted);
  if (!index) return std::unexpected(index.error());
  return static_cast<Enum>(*index);
}

// null reads as absent; anything else through the given reader.
template <typename T>
[[nodiscard]] ReadResult<std::optional<T>> read_optional(const Json& value, ReadResult<T> (*reader)(const Json&)) {
  if (value.is_null()) return std::optional<T>();
  auto read = reader(value);
  if (!read) return std::unexpected(read.error());
  return std::optional<T>(std::move(*read));
}

// Where a value sits: its JSON pointer and, for values read from stored text, the document
// that knows where each value ended (so errors can name the line and column).
struct Location {
  const util::StrictJsonDocument* document = nullptr;
  std::string pointer;

  [[nodiscard]] Location child(std::string_view key) const;
  [[nodiscard]] Location child(size_t index) const;
  // Appends " at line L column C" of this value's end when reading stored text.
  [[nodiscard]] ReadError place(ReadError error) const;
};

// Reads an object the way a derived record reader does: members are visited in the order
// written and the first bad member fails the read; members the record does not know are
// skipped whatever they hold; after the last member, the first required member missing (in
// declaration order) fails with "missing field `x`". Repeated keys never reach here: the
// strict text reader refuses them, and parsed command arguments keep the last value.
class ObjectReader {
 public:
  using MemberReader = std::function<ReadResult<void>(const Json& value, const Location& where)>;

  ObjectReader(const Json& object, Location where) : object_(object), where_(std::move(where)) {}

  ObjectReader& required(std::string_view key, MemberReader read);
  ObjectReader& optional(std::string_view key, MemberReader read);

  // Runs the member readers; errors are placed at the member (or, for missing members, at
  // the end of the object).
  [[nodiscard]] ReadResult<void> run() const;

 private:
  struct Member {
    std::string key;
    bool required;
    MemberReader read;
  };
  const Json& object_;
  Location where_;
  std::vector<Member> members_;
};

// Convenience member readers that store into a field.
[[nodiscard]] ObjectReader::MemberReader into(bool& field);
[[nodiscard]] ObjectReader::MemberReader into(std::string& field);
[[nodiscard]] ObjectReader::MemberReader into(std::optional<std::string>& field);
// A string or null, kept apart from a member not given: null reads as a present none.
[[nodiscard]] ObjectReader::MemberReader into_nullable(std::optional<std::optional<std::string>>& field);
[[nodiscard]] ObjectReader::MemberReader into(uint64_t& field);
[[nodiscard]] ObjectReader::MemberReader into(uint32_t& field);
[[nodiscard]] ObjectReader::MemberReader into(std::optional<uint64_t>& field);
[[nodiscard]] ObjectReader::MemberReader into(int64_t& field);
[[nodiscard]] ObjectReader::MemberReader into(util::Timestamp& field);
[[nodiscard]] ObjectReader::MemberReader into(std::optional<util::Timestamp>& field);
[[nodiscard]] ObjectReader::MemberReader into(std::vector<std::string>& field);
// A JSON object whose every value is a string ("invalid type: ..., expected a map" for
// anything else; a non-string value fails at that value).
[[nodiscard]] ObjectReader::MemberReader into(std::map<std::string, std::string>& field);
// As above; null reads as absent.
[[nodiscard]] ObjectReader::MemberReader into(std::optional<std::map<std::string, std::string>>& field);

// A nested record read by its own reader (which places its own errors).
template <typename T>
using RecordReader = ReadResult<T> (*)(const Json& value, const Location& where);
template <typename T>
[[nodiscard]] ObjectReader::MemberReader into_record(T& field, RecordReader<T> reader) {
  return [&field, reader](const Json& value, const Location& where) -> ReadResult<void> {
    auto read = reader(value, where);
    if (!read) return std::unexpected(read.error());
    field = std::move(*read);
    return {};
  };
}
// As above; null reads as absent.
template <typename T>
[[nodiscard]] ObjectReader::MemberReader into_record(std::optional<T>& field, RecordReader<T> reader) {
  return [&field, reader](const Json& value, const Location& where) -> ReadResult<void> {
    if (value.is_null()) {
      field.reset();
      return {};
    }
    auto read = reader(value, where);
    if (!read) return std::unexpected(read.error());
    field = std::move(*read);
    return {};
  };
}
// An array of nested records; the first bad element fails the whole list.
template <typename T>
[[nodiscard]] ReadResult<std::vector<T>> read_record_list(const Json& value, const Location& where,
                                                          RecordReader<T> reader) {
  if (!value.is_array()) return std::unexpected(where.place(invalid_type(value, "a sequence")));
  std::vector<T> items;
  items.reserve(value.size());
  for (size_t index = 0; index < value.size(); ++index) {
    auto item = reader(value[index], where.child(index));
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}
template <typename T>
[[nodiscard]] ObjectReader::MemberReader into_record_list(std::vector<T>& field, RecordReader<T> reader) {
  return [&field, reader](const Json& value, const Location& where) -> ReadResult<void> {
    auto read = read_record_list(value, where, reader);
    if (!read) return std::unexpected(read.error());
    field = std::move(*read);
    return {};
  };
}
// As above; null reads as absent.
template <typename T>
[[nodiscard]] ObjectReader::MemberReader into_record_list(std::optional<std::vector<T>>& field,
                                                          RecordReader<T> reader) {
  return [&field, reader](const Json& value, const Location& where) -> ReadResult<void> {
    if (value.is_null()) {
      field.reset();
      return {};
    }
    auto read = read_record_list(value, where, reader);
    if (!read) return std::unexpected(read.error());
    field = std::move(*read);
    return {};
  };
}
// The value must be an object; "invalid type: ..., expected {name}" otherwise.
[[nodiscard]] ReadResult<void> expect_object(const Json& value, const Location& where, std::string_view name);

// Any JSON value kept as it is; null reads as absent.
[[nodiscard]] ObjectReader::MemberReader into(std::optional<Json>& field);

// An array whose every element is read by a record reader (errors placed at the element).
template <typename T>
[[nodiscard]] ObjectReader::MemberReader into_records(std::vector<T>& field, RecordReader<T> reader) {
  return into_record_list(field, reader);
}

// Parses stored text strictly, then hands the document to a record reader; every error of
// either ends with its position.
template <typename T>
[[nodiscard]] ReadResult<T> read_text(std::string_view text,
                                      const std::function<ReadResult<T>(const Json&, const Location&)>& reader) {
  auto document = util::parse_strict_json_document(text);
  if (!document) return std::unexpected(document.error());
  return reader(document->value, Location{&*document, ""});
}

// Writes a timestamp in the JSON form ("...Z"); absent optionals become null.
[[nodiscard]] Json time_value(util::Timestamp time);
[[nodiscard]] Json time_value(const std::optional<util::Timestamp>& time);
// Compact text (no white space between tokens). Never fails: bytes that are not valid UTF-8
// are written as U+FFFD instead of aborting the write.
[[nodiscard]] std::string to_compact_text(const Json& value);

template <typename T>
[[nodiscard]] Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace mq::model::json

// Inside a record reader: returns a failed ReadResult<void> to the caller.
#define MQ_READ_TRY(expr)                                                  \
  do {                                                                     \
    auto mq_read_result_ = (expr);                                         \
    if (!mq_read_result_) return std::unexpected(mq_read_result_.error()); \
  } while (false)
