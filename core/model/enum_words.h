#pragma once

#include "core/model/json_reader.h"

#include <array>
#include <string_view>
#include <vector>

namespace mq::model::json {

// Every enumeration of the program is written as the word at its ordinal in a fixed list.
template <typename E, size_t N>
[[nodiscard]] constexpr std::string_view word_of(E value, const std::array<std::string_view, N>& words) {
  return words[static_cast<size_t>(value)];
}

// Reads a payload-free enumeration from a command argument (see read_unit_variant).
template <typename E, size_t N>
[[nodiscard]] ReadResult<E> read_word(const Json& value, const std::array<std::string_view, N>& words) {
  auto ordinal = read_unit_variant(value, std::vector<std::string_view>(words.begin(), words.end()));
  if (!ordinal) return std::unexpected(ordinal.error());
  return static_cast<E>(*ordinal);
}

}  // namespace mq::model::json

// Declares, next to an enumeration, its word list k<Enum>Words (in declaration order),
// to_string(value) and the JSON writer that writes the word as a string.
#define MQ_ENUM_WORDS(Enum, ...)                                                         \
  inline constexpr auto k##Enum##Words = std::to_array<std::string_view>({__VA_ARGS__}); \
  [[nodiscard]] constexpr std::string_view to_string(Enum value) {                       \
    return ::mq::model::json::word_of(value, k##Enum##Words);                            \
  }                                                                                      \
  inline void to_json(::mq::model::json::Json& out, Enum value) {                        \
    out = to_string(value);                                                              \
  }
