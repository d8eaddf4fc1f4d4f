/*
 * Finds a word in a fixed list and returns its index, which read_word in the header casts to the
 * enumeration.
 */
#include "core/model/enum_words.h"

#include <algorithm>
#include <vector>

namespace mq::model::json {
namespace {

ReadResult<size_t> ordinal_of(std::string_view word, std::span<const std::string_view> words) {
  if (auto found = find_word(word, words)) return *found;
  return std::unexpected(unknown_variant(word, std::vector<std::string_view>(words.begin(), words.end())));
}

}  // namespace

// Compares exactly, case included; if a word were listed twice, the first index would win.
std::optional<size_t> find_word(std::string_view word, std::span<const std::string_view> words) {
  const auto found = std::find(words.begin(), words.end(), word);
  if (found == words.end()) return std::nullopt;
  return static_cast<size_t>(found - words.begin());
}

ReadResult<size_t> read_unit_variant(const Json& value, std::span<const std::string_view> words) {
  if (value.is_string()) return ordinal_of(value.get_ref<const std::string&>(), words);
  if (!value.is_object()) return std::unexpected(invalid_type(value, "string or map"));
  if (value.size() != 1) return std::unexpected(ReadError("invalid value: map, expected map with a single key"));
  const auto member = value.items().begin();
  // The key is looked up before its value is checked: with "append" at index 2, {"append":null}
  // gives 2 and {"append":1} a type error, but an unknown key is reported as unknown whatever its
  // value.
  auto ordinal = ordinal_of(member.key(), words);
  if (!ordinal) return ordinal;
  if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit variant"));
  return ordinal;
}

}  // namespace mq::model::json
