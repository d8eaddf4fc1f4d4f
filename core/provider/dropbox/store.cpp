/*
 * Implements the storage provider on top of the Dropbox token, path, client and push helpers.
 * connect() has to succeed before manifests or files can be read, written, listed or deleted,
 * while health_check() works without it. Reading a manifest records its revision as the project's
 * baseline, a later push is compared with that baseline, and a push that writes the manifest moves
 * it forward. The revision cache is handed to every push batch, and the manifest cache spares
 * repeated parsing.
 */
#include "core/provider/dropbox/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/checks/validation.h"
#include "core/provider/dropbox/auth.h"
#include "core/provider/dropbox/client.h"
#include "core/util/unicode.h"

namespace mq::provider::dropbox {
namespace {

std::string account_label(const DropboxAccount& account) {
  return account.name.display_name.empty() ? account.email : account.name.display_name;
}

// The search is a plain, case-sensitive substring match. The text probe() gives for a rejected
// token, "Dropbox token expired or revoked", matches "expired", so that case always leads to a
// refresh. A chance match costs one refresh and one more probe.
bool suggests_rejected_token(const std::optional<std::string>& message) {
  if (!message) return false;
  static constexpr std::array<std::string_view, 4> kHints = {"expired", "revoked", "401", "invalid"};
  for (const auto hint : kHints) {
    if (message->find(hint) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The given account name serves until connect() replaces it with the label the service reports.
// The revision cache lives on the heap because its mutex can be neither copied nor moved, whereas
// the store itself is moved by the factory below.
DropboxProvider DropboxProvider::create(DropboxConfig config, std::string connection_id,
                                        const std::optional<std::string>& destination_path,
                                        std::optional<std::string> account_name,
                                        std::shared_ptr<CredentialStore> credential_store) {
  DropboxProvider store;
  store.config_ = std::move(config);
  store.connection_id_ = std::move(connection_id);
  store.root_path_ = dropbox_root_path(destination_path);
  store.account_name_ = std::move(account_name);
  store.credential_store_ = std::move(credential_store);
  store.revision_cache_ = std::make_shared<RevisionCache>();
  return store;
}

// Batches are not atomic because changes are applied one after another and stay applied when a
// later one fails. The concurrency token is the file revision.
ProviderCapabilities DropboxProvider::capabilities() const {
  return {.supports_batch_atomic_commit = false,
          .supports_native_history = true,
          .supports_concurrency_token = true,
          .supports_direct_file_watch = false};
}

// Both token functions dereference the credential store, so create() must be given one that is not
// null.
Result<std::string> DropboxProvider::access_token() const {
  return dropbox_access_token(config_, connection_id_, *credential_store_);
}

Result<std::string> DropboxProvider::refresh() const {
  return refresh_dropbox_token(connection_id_, *credential_store_, config_);
}

// The flag is tested before the credentials are touched, so after disconnect() each file operation
// fails here without a token lookup.
Result<std::string> DropboxProvider::connected_token() const {
  if (!connected_) return fail(provider_error("Dropbox provider is not connected"));
  return access_token();
}

// A rejected token is refreshed and tried again once; any other error is returned at once. The
// members change only after the account was read, so a failed call leaves the earlier label and
// connected state in place.
VoidResult DropboxProvider::connect() {
  std::string token = MQ_TRY(access_token());
  auto account = dropbox_get_current_account(config_, token);
  if (!account && account.error().code == ErrorCode::SecurityViolation) {
    token = MQ_TRY(refresh());
    account = dropbox_get_current_account(config_, token);
  }
  if (!account) return fail(std::move(account.error()));
  account_name_ = account_label(*account);
  connected_ = true;
  return {};
}

// With the revision cache empty, an expected version must again name a file's current revision
// until a new push records one. Stored credentials are left alone.
VoidResult DropboxProvider::disconnect() {
  connected_ = false;
  revision_cache_->clear();
  return {};
}

// Takes the token as an argument so that health_check() can repeat it with a refreshed one. The
// time covers the account request alone and is reported only on success; the steady clock keeps it
// free of wall-clock changes.
ConnectionHealth DropboxProvider::probe(std::string_view token) const {
  const auto started = std::chrono::steady_clock::now();
  auto account = dropbox_get_current_account(config_, token);
  if (!account) {
    if (account.error().code == ErrorCode::SecurityViolation) {
      return {ConnectionHealthState::Disconnected, "Dropbox token expired or revoked", std::nullopt};
    }
    return {ConnectionHealthState::Error, fmt::format("Dropbox health check failed: {}", account.error().message),
            std::nullopt};
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return {ConnectionHealthState::Healthy, fmt::format("Connected as {}", account_label(*account)),
          static_cast<uint64_t>(elapsed.count())};
}

// Trouble is reported as a health state, not as an error result, even when no token can be
// obtained. If the refresh fails, the first probe's finding is returned.
Result<ConnectionHealth> DropboxProvider::health_check() {
  auto token = access_token();
  if (!token) return ConnectionHealth{ConnectionHealthState::Disconnected, token.error().message, std::nullopt};
  ConnectionHealth health = probe(*token);
  // The state is checked before the text because a healthy message contains the account label, and
  // a label such as "Team 401" would match a hint.
  const bool failed =
      health.state == ConnectionHealthState::Disconnected || health.state == ConnectionHealthState::Error;
  if (!failed || !suggests_rejected_token(health.message)) return health;
  auto refreshed = refresh();
  if (!refreshed) return health;
  return probe(*refreshed);
}

Result<std::optional<model::CloudManifest>> DropboxProvider::read_manifest(std::string_view project_key) {
  const std::string token = MQ_TRY(connected_token());
  const std::string path = MQ_TRY(dropbox_remote_path(root_path_, project_key, "manifest.json"));
  auto download = dropbox_download_file(config_, token, path);
  if (!download) {
    if (download.error().code == ErrorCode::NotFound) {
      // An entry holding no revision means "there must be no manifest", so the next push has to
      // create it. That differs from having no entry, where push_changes compares nothing. Other
      // download errors leave the earlier baseline untouched.
      baselines_.insert_or_assign(std::string(project_key), ManifestRevision());
      return std::optional<model::CloudManifest>();
    }
    return fail(std::move(download.error()));
  }
  // The revision read is what a push compares with, also when the text does not read as a
  // manifest: only a rebuild that saw it may replace it. Without one nothing can be compared.
  if (download->metadata.rev) {
    baselines_.insert_or_assign(std::string(project_key), ManifestRevision(*download->metadata.rev));
  } else {
    baselines_.erase(std::string(project_key));
  }
  // The line breaks keep the parts apart: without them "ab" + "c" and "a" + "bc" would give the
  // same key. All three parts are needed to tell apart stores that share one cache.
  const std::string store = config_.content_base_url + '\n' + connection_id_ + '\n' + root_path_;
  // The file has been downloaded by now, so a hit saves the decoding, not the request. It may skip
  // the UTF-8 check because only manifests that were parsed successfully are kept.
  if (auto kept = find_parsed_manifest(manifest_cache_.get(), store, project_key, download->metadata.rev)) return kept;
  if (!util::is_valid_utf8(download->content)) {
    return fail(ErrorCode::SerializationError,
                "Invalid UTF-8 in remote manifest.json: invalid utf-8 sequence in the downloaded bytes");
  }
  auto manifest = MQ_TRY(model::CloudManifest::from_json(download->content));
  keep_parsed_manifest(manifest_cache_.get(), store, project_key, download->metadata.rev, manifest);
  return std::optional<model::CloudManifest>(std::move(manifest));
}

// The manifest is validated and serialized before any change is sent. Going through push_changes,
// not the batch function directly, applies the baseline check and updates the baseline afterwards.
VoidResult DropboxProvider::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  const std::string token = MQ_TRY(connected_token());
  MQ_TRY_VOID(manifest.validate());
  std::string text = MQ_TRY(manifest.to_json_pretty());
  MQ_TRY(push_changes(project_key, {UpsertChange{"manifest.json", std::move(text), std::nullopt}}));
  return {};
}

// Unlike read_manifest, a missing file is an error here, and no baseline is recorded, even when
// the path is the manifest's.
Result<std::string> DropboxProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
  const std::string token = MQ_TRY(connected_token());
  const std::string path = MQ_TRY(dropbox_remote_path(root_path_, project_key, relative_path));
  auto download = MQ_TRY(dropbox_download_file(config_, token, path));
  return std::move(download.content);
}

Result<PushOutcome> DropboxProvider::push_changes(std::string_view project_key,
                                                  const std::vector<RemoteChange>& changes) {
  const std::string token = MQ_TRY(connected_token());
  const auto found = baselines_.find(std::string(project_key));
  // Points into the map, so the map must not be changed until the batch has returned.
  const ManifestRevision* baseline = found == baselines_.end() ? nullptr : &found->second;
  auto outcome =
      MQ_TRY(dropbox_push_batch(token, root_path_, project_key, changes, config_, *revision_cache_, baseline));
  // The next push of this store plans on the manifest this one wrote.
  const bool wrote_manifest = std::ranges::any_of(changes, [](const RemoteChange& change) {
    return std::holds_alternative<UpsertChange>(change) && relative_path_of(change) == kManifestFileName;
  });
  // With baseline "r1" and a push that wrote "r2", the next push must compare with "r2"; keeping
  // "r1" would get it refused as stale. A failed batch has already returned above and leaves the
  // baseline as it was, and deleting the manifest does not count as writing it.
  if (wrote_manifest && outcome.new_revision) {
    baselines_.insert_or_assign(std::string(project_key), ManifestRevision(*outcome.new_revision));
  }
  return outcome;
}

Result<std::vector<std::string>> DropboxProvider::list_resources(std::string_view project_key) {
  const std::string token = MQ_TRY(connected_token());
  const std::string folder = MQ_TRY(dropbox_remote_path(root_path_, project_key, std::nullopt));
  const auto files = MQ_TRY(dropbox_list_files(config_, token, folder));
  std::string prefix = util::to_lower_full(folder);
  // The closing slash keeps sibling folders out: "/apps/p/" does not match "/Apps/P2/x".
  if (!prefix.ends_with('/')) prefix += '/';
  std::vector<std::string> paths;
  for (const auto& file : files) {
    // An entry without a display path becomes empty and is dropped by the length test below. For
    // the prefix "/apps/p/", eight bytes long, "/Apps/P/Src/a.txt" yields "Src/a.txt" with its
    // case kept.
    const std::string display = file.path_display.value_or("");
    // The service compares paths without regard to case; the display form keeps the case.
    if (display.size() <= prefix.size() || util::to_lower_full(display.substr(0, prefix.size())) != prefix) continue;
    std::string relative = display.substr(prefix.size());
    // Bookkeeping files and paths that fail validation are left out silently, so one odd file does
    // not make the listing fail.
    if (!is_store_bookkeeping_path(relative) && checks::validate_relative_path(relative)) {
      paths.push_back(std::move(relative));
    }
  }
  // Sorting makes the result independent of the order in which the service lists files.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// An empty list succeeds without a batch, though the store must still be connected. No baseline is
// passed, so these deletions are not compared with the manifest last read.
VoidResult DropboxProvider::delete_resources(std::string_view project_key,
                                             const std::vector<std::string>& relative_paths) {
  const std::string token = MQ_TRY(connected_token());
  if (relative_paths.empty()) return {};
  MQ_TRY(dropbox_push_batch(token, root_path_, project_key, deletions_for_paths(relative_paths), config_,
                            *revision_cache_));
  return {};
}

std::unique_ptr<StorageProvider> make_dropbox_store(DropboxConfig config, StoreArguments arguments) {
  auto store = std::make_unique<DropboxProvider>(
      DropboxProvider::create(std::move(config), std::move(arguments.connection_id), arguments.destination_path,
                              std::move(arguments.account_name), std::move(arguments.credentials)));
  // create() takes no manifest cache, so it is set here, before the store is handed out and can
  // read its first manifest.
  store->use_manifest_cache(std::move(arguments.manifest_cache));
  return store;
}

}  // namespace mq::provider::dropbox
