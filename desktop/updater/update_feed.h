#pragma once

#include "core/model/json_reader.h"
#include "desktop/updater/minisign.h"
#include "desktop/updater/semantic_version.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mq::desktop::updater {

// One platform's package of a release: where to download it and its minisign signature.
struct UpdatePackage {
  std::string url;
  MinisignSignature signature;
};

// What an update feed offers: one release, as a JSON object
//   {"version": "0.1.18", "date": "2025-06-01T12:00:00Z", "notes": "...",
//    "packages": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
// "date" and "notes" may be missing or null; a release may lack a package for some platforms.
struct UpdateFeedRelease {
  SemanticVersion version;
  // As the feed wrote it.
  std::string version_text;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  // This platform's package; none when the release has no build for it.
  std::optional<UpdatePackage> package;
  // The whole feed document, handed to the page as it came.
  model::json::Json raw;
};

// "linux-x86_64" or "linux-aarch64": the package key of the platform this program was built for.
[[nodiscard]] std::string current_update_platform();

// Reads a feed document (strict JSON: no repeated keys, bounded nesting). A package address
// must be https; the refusal names the first thing that is wrong.
[[nodiscard]] std::expected<UpdateFeedRelease, std::string> parse_update_feed(std::string_view text,
                                                                              std::string_view platform);

// Whether an address is an absolute https address the HTTP layer accepts.
[[nodiscard]] bool is_https_address(std::string_view url);

}  // namespace mq::desktop::updater
