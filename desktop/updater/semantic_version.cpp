/*
 * Parses version texts and orders them by semantic versioning precedence. Parsing cuts the text
 * from the right, build metadata first, then the pre-release, and leaves the three numbers for
 * last. Build metadata is checked for form but not kept, so it affects neither the order nor the
 * text written back. Comparison relies on what parsing guarantees, above all that numeric
 * pre-release identifiers have no leading zeros.
 */
#include "desktop/updater/semantic_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace mq::desktop::updater {
namespace {

// Compares with ASCII directly, so the result does not depend on the locale and a negative char is
// harmless.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well, so callers have to rule that out themselves.
bool is_numeric(std::string_view identifier) {
  return std::ranges::all_of(identifier, is_digit);
}

std::expected<uint64_t, std::string> parse_version_number(std::string_view text, std::string_view what) {
  if (text.empty() || !is_numeric(text)) return std::unexpected(fmt::format("the {} version is not a number", what));
  // "0" passes, "01" does not.
  if (text.size() > 1 && text.front() == '0') {
    return std::unexpected(fmt::format("the {} version has a leading zero", what));
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, the failure to expect is overflow: 18446744073709551615 still fits, and
  // one more is refused.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("the {} version is too large", what));
  }
  return value;
}

// Dot-separated identifiers of letters, digits and "-"; numeric ones without leading zeros
// when they take part in ordering (pre-release), any digits in build metadata.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool ordered) {
  std::vector<std::string> identifiers;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // For "rc.1" the first pass takes "rc" and the second "1". A trailing dot leaves an empty last
    // identifier, which is refused below.
    const std::string_view identifier = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (identifier.empty()) return std::unexpected(std::string("an identifier is empty"));
    if (!std::ranges::all_of(identifier, is_identifier_char)) {
      return std::unexpected(
          fmt::format("the identifier \"{}\" holds a character other than letters, digits and -", identifier));
    }
    // "01" is refused, while "0" and "0a" pass, the latter because it is not numeric.
    if (ordered && identifier.size() > 1 && identifier.front() == '0' && is_numeric(identifier)) {
      return std::unexpected(fmt::format("the identifier \"{}\" has a leading zero", identifier));
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

// Numbers are compared without conversion, so identifiers too long for an integer still order
// correctly: "9" is below "10" by length, and "12" below "13" by text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger one; equal lengths compare as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters, so "1" comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Plain byte order, in which upper-case letters come before lower-case ones.
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) return std::unexpected(fmt::format("longer than {} bytes", kMaxTextBytes));
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata has to go before the search for "-", as it may contain one: in "1.2.3+a-b" the
  // dash does not start a pre-release.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::unexpected("build metadata: " + build.error());
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first dash separates; later ones belong to the identifier, so "1.0.0-rc-1" has the
  // pre-release "rc-1".
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto prerelease = parse_identifiers(text.substr(dash + 1), true);
    if (!prerelease) return std::unexpected("pre-release: " + prerelease.error());
    version.prerelease_ = std::move(*prerelease);
    text = text.substr(0, dash);
  }
  const size_t first_dot = text.find('.');
  const size_t second_dot = first_dot == std::string_view::npos ? first_dot : text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return std::unexpected(std::string("not of the form MAJOR.MINOR.PATCH"));
  const auto major = parse_version_number(text.substr(0, first_dot), "major");
  const auto minor = parse_version_number(text.substr(first_dot + 1, second_dot - first_dot - 1), "minor");
  const auto patch = parse_version_number(text.substr(second_dot + 1), "patch");
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  version.major_ = *major;
  version.minor_ = *minor;
  version.patch_ = *patch;
  return version;
}

// Gives the normalised form: "v1.2.3-rc.1+5" comes back as "1.2.3-rc.1".
std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major_, minor_, patch_);
  for (size_t i = 0; i < prerelease_.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += prerelease_[i];
  }
  return out;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  // The parts compare as numbers, so 1.10.0 ranks above 1.9.0.
  if (const auto order = major_ <=> other.major_; order != 0) return order;
  if (const auto order = minor_ <=> other.minor_; order != 0) return order;
  if (const auto order = patch_ <=> other.patch_; order != 0) return order;
  // A release ranks above every pre-release of the same numbers.
  if (prerelease_.empty() != other.prerelease_.empty()) {
    return prerelease_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const size_t shared = std::min(prerelease_.size(), other.prerelease_.size());
  // The first identifier that differs decides, whatever follows it.
  for (size_t i = 0; i < shared; ++i) {
    if (const auto order = compare_identifier(prerelease_[i], other.prerelease_[i]); order != 0) return order;
  }
  // When the shared identifiers are equal the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1. Two releases with the same numbers both have empty lists and compare equal.
  return prerelease_.size() <=> other.prerelease_.size();
}

}  // namespace mq::desktop::updater
