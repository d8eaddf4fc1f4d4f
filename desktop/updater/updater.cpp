/*
 * Finds a newer release through the configured feeds and replaces the running AppImage with it. A
 * check asks the feeds in order, compares versions, tests what the package signature claims and
 * stores the result as a numbered offer. An install needs such an offer from an earlier check on
 * the same object; it downloads into a temporary file, verifies that file and moves it into place.
 * The offers and their counter are shared between threads, and their mutex is held just for table
 * access, not during network work.
 */
#include "desktop/updater/updater.h"

#include "core/logging/logger.h"
#include "core/util/unicode.h"
#include "desktop/updater/appimage_replacement.h"
#include "desktop/updater/signed_release.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace mq::desktop::updater {
namespace {

namespace http = provider::http;

const logging::Logger& updater_log() {
  static const logging::Logger log = logging::logger("marrowquill_desktop_lib::updater");
  return log;
}

// Feeds and packages get a client each because the size and time limits are set per client: by
// default 1 MiB in 30 seconds for a feed, and 512 MiB in 30 minutes for a package.
http::SharedHttpClient make_updater_client(const UpdaterSettings& settings, size_t max_body_bytes,
                                           std::chrono::milliseconds total_timeout) {
  http::HttpSettings http_settings;
  http_settings.max_response_body_bytes = max_body_bytes;
  http_settings.total_timeout = total_timeout;
  http_settings.trust_anchors_pem = settings.trust_anchors_pem;
  http_settings.default_headers = {{"User-Agent", fmt::format("Marrowquill/{}", settings.current_version)}};
  return http::HttpClient::create(std::move(http_settings));
}

bool has_feed_address(const UpdaterSettings& settings) {
  return std::ranges::any_of(settings.feed_urls, [](const std::string& url) { return !util::is_blank(url); });
}

}  // namespace

bool updates_configured(const UpdaterSettings& settings) {
  return !util::is_blank(settings.public_key) && has_feed_address(settings);
}

// Members are initialised in the order the class declares them, and settings_ comes first there,
// so the later initialisers can read it after the parameter has been moved from.
Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)),
      configured_(updates_configured(settings_)),
      feed_client_(make_updater_client(settings_, settings_.max_feed_bytes, settings_.feed_timeout)),
      package_client_(make_updater_client(settings_, settings_.max_package_bytes, settings_.package_timeout)) {
  // A version that does not parse leaves current_version_ empty instead of failing construction.
  // check() then stops before it remembers an offer, and without an offer download_and_install()
  // never reaches the code that dereferences the optional.
  if (auto version = SemanticVersion::parse(settings_.current_version)) current_version_ = std::move(*version);
}

Result<MinisignPublicKey> Updater::public_key() const {
  auto key = decode_minisign_public_key(settings_.public_key);
  if (!key) {
    return fail(ErrorCode::ConfigError,
                fmt::format("The update signing key of this build is not a minisign public key: {}", key.error()));
  }
  return *key;
}

Result<UpdateFeedRelease> Updater::fetch_feed(const std::string& url) const {
  if (!is_https_address(url)) return fail(ErrorCode::ConfigError, "not an https address");
  http::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  const http::HttpResponse response = MQ_TRY(feed_client_->send(request));
  if (!response.is_success()) {
    return fail(ErrorCode::ProviderError, fmt::format("answered {}", http::status_with_reason(response.status)));
  }
  if (response.body_error) return fail(ErrorCode::ProviderError, *response.body_error);
  auto release = parse_update_feed(response.body, settings_.platform);
  if (!release) return fail(ErrorCode::SerializationError, fmt::format("invalid feed: {}", release.error()));
  return std::move(*release);
}

// Judges a package by its signature before any of it is downloaded. The caller must have made sure
// that release.package and current_version_ are set, as both are dereferenced. The signed comment
// is parsed only after it has verified, so no claim in it is used before that.
VoidResult Updater::check_signed_claims(const UpdateFeedRelease& release, const MinisignPublicKey& key) const {
  const UpdatePackage& package = *release.package;
  if (package.signature.key_id != key.key_id) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("the package is signed with the key {}, not with this build's key {}",
                            minisign_key_id_text(package.signature.key_id), minisign_key_id_text(key.key_id)));
  }
  if (package.signature.algorithm != MinisignAlgorithm::Prehashed) {
    return fail(ErrorCode::SecurityViolation,
                "the package has a legacy signature of the whole file; releases are signed over their hash");
  }
  const auto comment = verify_minisign_trusted_comment(package.signature, key);
  if (!comment) return fail(ErrorCode::SecurityViolation, fmt::format("the package signature: {}", comment.error()));
  const auto signed_release = parse_signed_release(*comment, settings_.platform);
  if (!signed_release) {
    return fail(ErrorCode::SecurityViolation, fmt::format("the package signature: {}", signed_release.error()));
  }
  // The feed is not signed: only the signed version counts, so an old genuine release can
  // never be passed off as a new one.
  if (signed_release->version <= *current_version_ && release.version > *current_version_) {
    // With 0.1.18 running, a feed that claims 0.2.0 for a package signed as 0.1.17 ends here;
    // signed as 0.1.19, the package passes this test and fails the next one.
    return fail(ErrorCode::SecurityViolation,
                fmt::format("the feed claims version {}, but its package is signed as version {}, which is not newer "
                            "than the running version {}; an older or the same release is never installed",
                            release.version_text, signed_release->version.text(), current_version_->text()));
  }
  if (signed_release->version != release.version) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("the feed claims version {}, but its package is signed as version {}", release.version_text,
                            signed_release->version.text()));
  }
  if (signed_release->file_name != address_file_name(package.url)) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("the package address names the file '{}', but its signature names '{}'",
                            address_file_name(package.url), signed_release->file_name));
  }
  return {};
}

// The first usable feed ends the loop even when it offers nothing: a version that is not newer, or
// no package for this platform, returns an empty optional without asking the next feed. Only a
// feed that failed moves the loop on.
Result<std::optional<UpdateOffer>> Updater::check() {
  if (!configured_) return std::optional<UpdateOffer>();
  const MinisignPublicKey key = MQ_TRY(public_key());
  if (!current_version_) {
    return fail(AppError::internal(
        fmt::format("This build's version '{}' is not a semantic version", settings_.current_version)));
  }
  std::vector<std::string> failures;
  for (const std::string& url : settings_.feed_urls) {
    if (util::is_blank(url)) continue;
    auto release = fetch_feed(url);
    // A package no check could ever verify, or whose signature vouches for another release
    // than the feed claims, is no offer; the next feed may have a good one. A feed that offers
    // nothing newer needs no judging: nothing of it is installed.
    if (release && release->version > *current_version_ && release->package) {
      // Storing the refusal as the release's own error lets the block below treat it like a failed
      // fetch: logged, collected and followed by the next feed.
      if (auto claims = check_signed_claims(*release, key); !claims) release = std::unexpected(claims.error());
    }
    if (!release) {
      updater_log().warn("Update feed {} could not be used: {}", url, release.error().message);
      failures.push_back(fmt::format("{}: {}", url, release.error().message));
      continue;
    }
    if (release->version <= *current_version_) return std::optional<UpdateOffer>();
    if (!release->package) {
      updater_log().info("Version {} has no package for {}", release->version_text, settings_.platform);
      return std::optional<UpdateOffer>();
    }
    return std::optional<UpdateOffer>(remember(*release));
  }
  // Reached only when each non-blank feed has failed. configured_ guarantees at least one such
  // address, so the list of failures is not empty.
  return fail(ErrorCode::ProviderError, fmt::format("No update feed could be read ({})", fmt::join(failures, "; ")));
}

// One lock covers numbering, eviction and insertion, so parallel checks get distinct ids. Ids
// count up from 1 and do not depend on table positions; with 16 offers kept, the next one pushes
// out the oldest.
UpdateOffer Updater::remember(const UpdateFeedRelease& release) {
  const std::lock_guard lock(offers_mutex_);
  KeptOffer kept;
  kept.offer.rid = next_rid_++;
  kept.offer.current_version = settings_.current_version;
  kept.offer.version = release.version_text;
  kept.offer.date = release.date;
  kept.offer.body = release.notes;
  kept.offer.raw_json = release.raw;
  kept.package = *release.package;
  if (offers_.size() >= kMaxOffers) offers_.pop_front();
  offers_.push_back(kept);
  return kept.offer;
}

// Returns a copy so that the lock is released before the long download; closing or evicting the
// offer meanwhile does not disturb that download.
std::optional<Updater::KeptOffer> Updater::find_offer(uint64_t rid) const {
  const std::lock_guard lock(offers_mutex_);
  const auto found = std::ranges::find(offers_, rid, [](const KeptOffer& kept) { return kept.offer.rid; });
  if (found == offers_.end()) return std::nullopt;
  return *found;
}

bool Updater::close(uint64_t rid) {
  const std::lock_guard lock(offers_mutex_);
  return std::erase_if(offers_, [rid](const KeptOffer& kept) { return kept.offer.rid == rid; }) > 0;
}

// The caller keeps ownership of fd. Bytes reach the file through body_sink, while on_body_piece
// drives the progress events. A failure can leave part of a package in the file, so the caller
// must discard it then.
VoidResult Updater::download_package(const std::string& url, int fd, const DownloadProgress& progress) const {
  bool started = false;
  std::error_code write_error;
  http::HttpRequest request;
  request.url = url;
  // The first piece triggers Started ahead of its own Progress: pieces of 100 and 50 bytes with an
  // announced length of 150 give Started with 150, then Progress with 100 and with 50.
  request.on_body_piece = [&](size_t piece_bytes, std::optional<uint64_t> announced_length) {
    if (!started) {
      started = true;
      progress({DownloadEvent::Kind::Started, announced_length, 0});
    }
    progress({DownloadEvent::Kind::Progress, std::nullopt, piece_bytes});
  };
  // Written to the file as it arrives: a package may be far larger than memory allows.
  request.body_sink = [&](std::string_view piece) {
    auto written = util::system_file_ops().write_all(fd, piece);
    if (!written) write_error = written.error();
    return written.has_value();
  };
  auto response = package_client_->send(request);
  if (!response) {
    return fail(ErrorCode::ProviderError, fmt::format("Could not download the update: {}", response.error().message));
  }
  if (!response->is_success()) {
    return fail(ErrorCode::ProviderError, fmt::format("Could not download the update: the server answered {}",
                                                      http::status_with_reason(response->status)));
  }
  // Tested before body_error, so that a full disk is reported as an IoError and not as a failed
  // download if the client has recorded an error as well.
  if (write_error) {
    return fail(ErrorCode::IoError, fmt::format("Could not write the update: {}", write_error.message()));
  }
  if (response->body_error) {
    return fail(ErrorCode::ProviderError, fmt::format("Could not download the update: {}", *response->body_error));
  }
  // An empty body brings no piece, so Started is sent here to keep it ahead of Finished.
  if (!started) progress({DownloadEvent::Kind::Started, uint64_t{0}, 0});
  progress({DownloadEvent::Kind::Finished, std::nullopt, 0});
  return {};
}

// Works on the written file through its descriptor. The rule that the signed version must be newer
// is applied again to the comment this verification returns, so an install does not rest on the
// earlier check alone.
VoidResult Updater::verify_package(int fd, const KeptOffer& kept, const MinisignPublicKey& key) const {
  const auto refused = [](std::string_view reason) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("The update package failed its signature check ({}); nothing was installed", reason));
  };
  const auto comment = verify_minisign_file(fd, kept.package.signature, key);
  if (!comment) return refused(comment.error());
  const auto signed_release = parse_signed_release(*comment, settings_.platform);
  if (!signed_release) return refused(signed_release.error());
  if (signed_release->version <= *current_version_) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("The update package is signed as version {}, which is not newer than the running version "
                            "{}; nothing was installed",
                            signed_release->version.text(), current_version_->text()));
  }
  return {};
}

// The offer stays in the table whether or not the install works, so a failed one can be tried
// again under the same id until it is closed or evicted.
VoidResult Updater::download_and_install(uint64_t rid, const DownloadProgress& progress) {
  if (!configured_) return fail(AppError::validation("Updates are not configured in this build"));
  const std::optional<KeptOffer> kept = find_offer(rid);
  if (!kept) return fail(AppError::not_found(fmt::format("No update offer has the resource id {}", rid)));
  const MinisignPublicKey key = MQ_TRY(public_key());
  // Before anything is downloaded: an installation that cannot replace itself gets nothing.
  const std::filesystem::path target = MQ_TRY(locate_running_appimage());

  // Dropping the file on any early return removes it; the AppImage is only touched once the
  // file's own bytes have verified.
  util::TempFile file = MQ_TRY(create_replacement_file(target));
  MQ_TRY_VOID(download_package(kept->package.url, file.fd(), progress));
  MQ_TRY_VOID(verify_package(file.fd(), *kept, key));
  MQ_TRY_VOID(install_replacement(std::move(file), target));
  updater_log().info("Installed version {} over {}", kept->offer.version, util::path_text(target));
  return {};
}

}  // namespace mq::desktop::updater
