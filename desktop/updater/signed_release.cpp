/*
 * Splits a signed comment into words and accepts it only if the product word, the version and the
 * file ending for the platform pass in turn. The last helper reduces a download address to its
 * file name, for comparison with the signed one.
 */
#include "desktop/updater/signed_release.h"

#include <fmt/format.h>

#include <vector>

namespace mq::desktop::updater {
namespace {

// Neighbouring blanks yield an empty word, so "a  b" gives "a", "" and "b", and a doubled blank
// raises the count the caller checks.
std::vector<std::string_view> blank_separated_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    const size_t blank = text.find(' ');
    words.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return words;
}

}  // namespace

std::optional<std::string> release_file_suffix(std::string_view platform) {
  constexpr std::string_view kLinux = "linux-";
  if (!platform.starts_with(kLinux) || platform.size() == kLinux.size()) return std::nullopt;
  return fmt::format("-{}.AppImage", platform.substr(kLinux.size()));
}

std::expected<SignedRelease, std::string> parse_signed_release(std::string_view trusted_comment,
                                                               std::string_view platform) {
  const auto words = blank_separated_words(trusted_comment);
  if (words.size() != 3 || words[0] != kSignedReleaseProduct || words[2].empty()) {
    return std::unexpected(
        fmt::format("its trusted comment does not name a release (\"{} VERSION FILE\")", kSignedReleaseProduct));
  }
  auto version = SemanticVersion::parse(words[1]);
  if (!version) {
    return std::unexpected(
        fmt::format("the version in its trusted comment is not a semantic version: {}", version.error()));
  }
  const std::string_view file_name = words[2];
  const auto suffix = release_file_suffix(platform);
  // The size test refuses a name that is nothing but the suffix.
  if (!suffix || !file_name.ends_with(*suffix) || file_name.size() == suffix->size()) {
    return std::unexpected(
        fmt::format("its trusted comment names the file '{}', which is not a package for {}", file_name, platform));
  }
  return SignedRelease{std::move(*version), std::string(file_name)};
}

std::string_view address_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

}  // namespace mq::desktop::updater
