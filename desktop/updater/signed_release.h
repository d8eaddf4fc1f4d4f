#pragma once

#include "desktop/updater/semantic_version.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mq::desktop::updater {

// What a release's signature vouches for, read from its trusted comment: the global signature
// binds the comment to the package, so these claims, unlike the feed's, cannot be changed by
// whoever serves the feed. A release is signed with
//   minisign -S -t "marrowquill VERSION FILE" -m FILE
// for example "marrowquill 0.1.18 Marrowquill-0.1.18-x86_64.AppImage". FILE names the platform
// the package was built for, as the release files are named ("-x86_64.AppImage" for
// "linux-x86_64"), so a genuine package of another platform served in this platform's slot of
// the unsigned feed is refused instead of replacing a program it cannot run as.
struct SignedRelease {
  SemanticVersion version;
  std::string file_name;
};

// The word a trusted comment of a release starts with.
inline constexpr std::string_view kSignedReleaseProduct = "marrowquill";

// From a trusted comment of exactly three words separated by single blanks, whose FILE is a
// package for `platform` (an update platform such as "linux-x86_64"); the refusal says what is
// wrong.
[[nodiscard]] std::expected<SignedRelease, std::string> parse_signed_release(std::string_view trusted_comment,
                                                                             std::string_view platform);

// The end of the name of every release file for `platform`: "-x86_64.AppImage" for
// "linux-x86_64"; none for a platform no release is built for.
[[nodiscard]] std::optional<std::string> release_file_suffix(std::string_view platform);

// The file name an address ends with: its last path segment, without query or fragment.
[[nodiscard]] std::string_view address_file_name(std::string_view url);

}  // namespace mq::desktop::updater
