#pragma once

#include "desktop/updater/semantic_version.h"

#include <expected>
#include <string>
#include <string_view>

namespace mq::desktop::updater {

// What a release's signature vouches for, read from its trusted comment: the global signature
// binds the comment to the package, so these claims, unlike the feed's, cannot be changed by
// whoever serves the feed. A release is signed with
//   minisign -S -t "marrowquill VERSION FILE" -m FILE
// for example "marrowquill 0.1.18 Marrowquill-0.1.18-x86_64.AppImage".
struct SignedRelease {
  SemanticVersion version;
  std::string file_name;
};

// The word a trusted comment of a release starts with.
inline constexpr std::string_view kSignedReleaseProduct = "marrowquill";

// From a trusted comment of exactly three words separated by single blanks; the refusal says
// what is wrong.
[[nodiscard]] std::expected<SignedRelease, std::string> parse_signed_release(std::string_view trusted_comment);

// The file name an address ends with: its last path segment, without query or fragment.
[[nodiscard]] std::string_view address_file_name(std::string_view url);

}  // namespace mq::desktop::updater
