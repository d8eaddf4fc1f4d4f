#pragma once

#include "core/model/json_reader.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace mq::model::json {

// Every enumeration of the program is written as the word at its ordinal in a fixed list.
template <typename E, size_t N>
[[nodiscard]] constexpr std::string_view word_of(E value, const std::array<std::string_view, N>& words) {
  return words[static_cast<size_t>(value)];
}

[[nodiscard]] std::optional<size_t> find_word(std::string_view word, std::span<const std::string_view> words);

// Reads a unit enumeration from a JSON value the way command arguments are decoded: the word
// as a string ("append"), or an object whose single key is the word and whose value is null
// ({"append":null}). Words compare exactly, case included. Gives the word's ordinal.
[[nodiscard]] ReadResult<size_t> read_unit_variant(const Json& value, std::span<const std::string_view> words);

template <typename E, size_t N>
[[nodiscard]] ReadResult<E> read_word(const Json& value, const std::array<std::string_view, N>& words) {
  auto ordinal = read_unit_variant(value, words);
  if (!ordinal) return std::unexpected(ordinal.error());
  return static_cast<E>(*ordinal);
}

}  // namespace mq::model::json
