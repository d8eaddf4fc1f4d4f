#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace mq::testing {

// The seconds a refusal says another device's push lock still holds ("its lock frees in N s"),
// none when the message names no wait. A lock written "just now" may already be a second or
// two old when the store judges it (its times have whole seconds; a loaded machine is slow),
// so tests compare the figure against a range rather than one value.
inline std::optional<int> lock_frees_in_seconds(std::string_view message) {
  constexpr std::string_view kLead = "its lock frees in ";
  const auto at = message.find(kLead);
  if (at == std::string_view::npos) return std::nullopt;
  const auto digits = message.substr(at + kLead.size());
  int seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc{} || std::string_view(end, digits.data() + digits.size()).substr(0, 2) != " s") {
    return std::nullopt;
  }
  return seconds;
}

}  // namespace mq::testing
