#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mq::desktop::updater {

// A version of the form MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], ordered by semantic-versioning
// precedence: numbers first, then a pre-release below its release, then the pre-release
// identifiers one by one (numbers below words, numbers by value, words byte by byte, fewer
// below more). Build metadata is kept for display but never compared.
class SemanticVersion {
 public:
  // Accepts one leading "v" ("v0.1.18"); refuses leading zeros in numbers, empty identifiers
  // and texts longer than kMaxTextBytes. The refusal names what is wrong.
  [[nodiscard]] static std::expected<SemanticVersion, std::string> parse(std::string_view text);

  static constexpr size_t kMaxTextBytes = 256;

  [[nodiscard]] uint64_t major() const { return major_; }
  [[nodiscard]] uint64_t minor() const { return minor_; }
  [[nodiscard]] uint64_t patch() const { return patch_; }
  [[nodiscard]] const std::vector<std::string>& prerelease() const { return prerelease_; }
  // "0.1.18-beta.1" (without the "v" and without build metadata).
  [[nodiscard]] std::string text() const;

  [[nodiscard]] std::strong_ordering operator<=>(const SemanticVersion& other) const;
  [[nodiscard]] bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }

 private:
  uint64_t major_ = 0;
  uint64_t minor_ = 0;
  uint64_t patch_ = 0;
  std::vector<std::string> prerelease_;
};

}  // namespace mq::desktop::updater
