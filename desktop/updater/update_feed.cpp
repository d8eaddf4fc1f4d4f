/*
 * Turns the text of an update feed into a release for one platform, stopping at the first fault.
 * The strict JSON parse comes first, then the version, the optional texts and finally the
 * platform's package entry, whose address and signature are checked for form. The signature is
 * only decoded here, not verified, so a parsed release is still an unproven claim.
 */
#include "desktop/updater/update_feed.h"

#include "core/provider/http/http_client.h"
#include "core/util/ascii.h"
#include "core/util/strict_json.h"

#include <fmt/format.h>

namespace mq::desktop::updater {
namespace {

using model::json::Json;

// A text member that may be missing or null.
std::expected<std::optional<std::string>, std::string> optional_feed_text(const Json& document, std::string_view key) {
  // Missing and null both give an empty optional inside a success, while a value of another type,
  // such as a number, is an error. Callers must therefore test the outer result before the inner
  // one.
  const auto found = document.find(key);
  if (found == document.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(fmt::format("\"{}\" is not a text", key));
  return std::optional<std::string>(found->get<std::string>());
}

std::expected<UpdatePackage, std::string> read_feed_package(const Json& entry, std::string_view platform) {
  if (!entry.is_object()) return std::unexpected(fmt::format("the package for {} is not an object", platform));
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string()) {
    return std::unexpected(fmt::format("the package for {} has no \"url\" text", platform));
  }
  if (signature == entry.end() || !signature->is_string()) {
    return std::unexpected(fmt::format("the package for {} has no \"signature\" text", platform));
  }
  UpdatePackage package;
  package.url = url->get<std::string>();
  if (!is_https_address(package.url)) {
    return std::unexpected(fmt::format("the package address for {} is not an https address", platform));
  }
  auto decoded = decode_minisign_signature(signature->get_ref<const std::string&>());
  if (!decoded) return std::unexpected(fmt::format("the package signature for {}: {}", platform, decoded.error()));
  package.signature = std::move(*decoded);
  return package;
}

}  // namespace

// Chosen at compile time by the target processor, not by the machine the program runs on. The
// fallback key is an ordinary key too: a feed that does not list it simply has no package for this
// build.
std::string current_update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

bool is_https_address(std::string_view url) {
  return url.size() > 8 && util::equals_ignoring_ascii_case(url.substr(0, 8), "https://") &&
         provider::http::check_url(url).has_value();
}

std::expected<UpdateFeedRelease, std::string> parse_update_feed(std::string_view text, std::string_view platform) {
  auto parsed = util::parse_strict_json(text);
  if (!parsed) return std::unexpected("not valid JSON: " + parsed.error());
  Json& document = *parsed;
  if (!document.is_object()) return std::unexpected(std::string("the feed is not a JSON object"));

  UpdateFeedRelease release;
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) {
    return std::unexpected(std::string("the feed has no \"version\" text"));
  }
  release.version_text = version->get<std::string>();
  auto semantic = SemanticVersion::parse(release.version_text);
  if (!semantic) return std::unexpected(fmt::format("the version is not a semantic version: {}", semantic.error()));
  release.version = std::move(*semantic);

  auto date = optional_feed_text(document, "date");
  if (!date) return std::unexpected(date.error());
  release.date = std::move(*date);
  auto notes = optional_feed_text(document, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);

  const auto packages = document.find("packages");
  if (packages == document.end() || !packages->is_object()) {
    return std::unexpected(std::string("the feed has no \"packages\" object"));
  }
  // A platform without an entry is no error and leaves the package empty, but an entry that is
  // present and malformed fails the whole feed.
  if (const auto entry = packages->find(platform); entry != packages->end()) {
    auto package = read_feed_package(*entry, platform);
    if (!package) return std::unexpected(package.error());
    release.package = std::move(*package);
  }
  // Moved last, because the iterators used above point into the document.
  release.raw = std::move(document);
  return release;
}

}  // namespace mq::desktop::updater
