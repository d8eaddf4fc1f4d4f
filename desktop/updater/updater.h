#pragma once

#include "core/model/json_reader.h"
#include "core/provider/http/http_client.h"
#include "core/result.h"
#include "desktop/updater/update_feed.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mq::desktop::updater {

struct UpdaterSettings {
  // Tried in this order; the first that answers a valid feed decides. Blank entries are skipped.
  std::vector<std::string> feed_urls;
  // The Base64 of the minisign public-key file that packages must be signed with.
  std::string public_key;
  std::string current_version;
  std::string platform = current_update_platform();
  size_t max_feed_bytes = 1024 * 1024;
  size_t max_package_bytes = size_t{512} * 1024 * 1024;
  std::chrono::milliseconds feed_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds package_timeout{std::chrono::minutes(30)};
  // PEM certificates that replace the system's trust store (tests only).
  std::string trust_anchors_pem;
};

// Both a signing key and at least one feed address are set. A build without them checks
// nothing and installs nothing.
[[nodiscard]] bool updates_configured(const UpdaterSettings& settings);

// A newer release a check found, kept under its resource id until closed.
struct UpdateOffer {
  uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  // The release notes.
  std::optional<std::string> body;
  // The feed document the offer came from.
  model::json::Json raw_json;
};

// What a download reports, in this order: Started once (with the length the server announced,
// if it did), Progress for each piece received, Finished when the whole package is in.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<uint64_t> content_length;
  size_t chunk_length = 0;

  bool operator==(const DownloadEvent&) const = default;
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// Checks the update feeds over https and installs a newer release in place of the AppImage
// this program runs from, after its minisign signature has verified under the build's key.
// Every call blocks on the network: call from a worker thread, never from the main loop.
// Safe to use from several threads at once.
class Updater {
 public:
  // Offers kept at most; the oldest is dropped beyond that (a page that checks again and again
  // without closing its offers must not grow the table without end).
  static constexpr size_t kMaxOffers = 16;

  explicit Updater(UpdaterSettings settings);

  [[nodiscard]] bool configured() const { return configured_; }
  [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

  // A newer release signed with the build's key, whose signed trusted comment names the
  // version the feed claims and the file the package address ends with, or none: also none, without any request,
  // when updates are not configured. Fails when no feed gave a valid answer.
  [[nodiscard]] Result<std::optional<UpdateOffer>> check();

  // Checks that the AppImage can be replaced, downloads the offer's package (reporting
  // progress) into a hidden file beside it, verifies that file's signature and the release it
  // vouches for (newer than this program) and puts the file in place of the AppImage. Nothing
  // is downloaded when updates are not configured or the AppImage cannot be replaced, and the
  // AppImage is not touched unless the signature verifies.
  [[nodiscard]] VoidResult download_and_install(uint64_t rid, const DownloadProgress& progress);

  // Forgets an offer; false when there is none of that id.
  bool close(uint64_t rid);

 private:
  [[nodiscard]] Result<UpdateFeedRelease> fetch_feed(const std::string& url) const;
  [[nodiscard]] VoidResult check_signed_claims(const UpdateFeedRelease& release, const MinisignPublicKey& key) const;
  [[nodiscard]] VoidResult download_package(const std::string& url, int fd, const DownloadProgress& progress) const;
  [[nodiscard]] Result<MinisignPublicKey> public_key() const;
  UpdateOffer remember(const UpdateFeedRelease& release);

  struct KeptOffer {
    UpdateOffer offer;
    UpdatePackage package;
  };
  [[nodiscard]] VoidResult verify_package(int fd, const KeptOffer& kept, const MinisignPublicKey& key) const;
  [[nodiscard]] std::optional<KeptOffer> find_offer(uint64_t rid) const;

  UpdaterSettings settings_;
  bool configured_ = false;
  std::optional<SemanticVersion> current_version_;
  provider::http::SharedHttpClient feed_client_;
  provider::http::SharedHttpClient package_client_;

  mutable std::mutex offers_mutex_;
  uint64_t next_rid_ = 1;
  std::deque<KeptOffer> offers_;
};

}  // namespace mq::desktop::updater
