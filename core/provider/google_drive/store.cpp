/*
 * Stores projects as folders in a user's Google Drive. connect tests the token with an account
 * request, makes sure the destination folder exists and then opens the gate, connected_token, that
 * the data operations pass first. read_manifest remembers per project which manifest revision it
 * saw, and push_changes hands that revision to the batch push as its baseline, so a push notices
 * another writer only relative to an earlier read or write here. Cached folder ids can go stale,
 * so a search that finds nothing checks a cached folder and is repeated once.
 */
#include "core/provider/google_drive/store.h"
#include "core/util/ascii.h"
#include "core/util/content_hash.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/domain/synced_file.h"
#include "core/provider/google_drive/auth.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/discovery.h"
#include "core/provider/google_drive/lock.h"
#include "core/provider/google_drive/push.h"
#include "core/provider/google_drive/query.h"
#include "core/util/unicode.h"

namespace mq::provider::google_drive {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
// The other files of a name a read downloads to find the one its manifest lists.
constexpr size_t kMaxNamesakesRead = 20;

using util::contains;

// The errors after which connect refreshes the token and asks once more.
bool warrants_refresh_on_connect(const AppError& error) {
  // The text is tested as well as the code, so that an expiry reported under some other code still
  // leads to a refresh. ProviderError is a broad class: such a failure costs one refresh and one
  // more request before connect gives up.
  return contains(error.message, "expired") || error.code == ErrorCode::SecurityViolation ||
         error.code == ErrorCode::ProviderError;
}

bool warrants_refresh_on_health(const ConnectionHealth& health) {
  // Degraded is left out on purpose: there the account answered and only the destination folder is
  // missing, which a new token would not change.
  if (health.state != ConnectionHealthState::Disconnected && health.state != ConnectionHealthState::Error) return false;
  const std::string message = health.message.value_or("");
  return contains(message, "expired") || contains(message, "revoked") || contains(message, "401") ||
         contains(message, "invalid");
}

// The steady clock does not run backwards, so the difference is not negative and the cast to
// unsigned cannot wrap, provided the start was taken earlier.
uint64_t elapsed_millis(std::chrono::steady_clock::time_point since) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

ConnectionHealth health(ConnectionHealthState state, std::optional<std::string> message,
                        std::optional<uint64_t> latency) {
  return ConnectionHealth{state, std::move(message), latency};
}

}  // namespace

GoogleDriveProvider::GoogleDriveProvider(DriveStoreState state, std::optional<std::string> account_name)
    : state_(std::move(state)), account_name_(std::move(account_name)) {}

GoogleDriveProvider GoogleDriveProvider::create(GoogleDriveConfig config, std::string connection_id,
                                                const std::optional<std::string>& destination_path,
                                                std::optional<std::string> account_name,
                                                std::shared_ptr<CredentialStore> credentials) {
  DriveStoreState state{std::move(config), std::move(connection_id), std::move(credentials),
                        root_folder_name_for(destination_path)};
  return GoogleDriveProvider(std::move(state), std::move(account_name));
}

ProviderCapabilities GoogleDriveProvider::capabilities() const {
  return hosted_file_store_capabilities();
}

Result<std::string> GoogleDriveProvider::connected_token() const {
  if (!connected_) return fail(provider_error("Google Drive provider is not connected"));
  return google_drive_access_token(state_);
}

VoidResult GoogleDriveProvider::connect() {
  std::string token = MQ_TRY(load_google_drive_credentials(state_.connection_id, *state_.credentials));
  auto about = get_drive_about(state_.config, token);
  if (!about && warrants_refresh_on_connect(about.error())) {
    auto refreshed = refresh_google_token(state_);
    // Reports the error of the account request, not that of the refresh, so the caller learns what
    // made the connection fail in the first place.
    if (!refreshed) return fail(std::move(about.error()));
    token = std::move(*refreshed);
    about = get_drive_about(state_.config, token);
  }
  if (!about) return fail(std::move(about.error()));
  if (about->user) {
    account_name_ = about->user->display_name ? about->user->display_name : about->user->email_address;
  }
  // Resolving the destination folder is part of connecting, and the flag is set only after it. A
  // first connect that fails at any step therefore leaves the data operations refused.
  MQ_TRY(ensure_drive_root_folder(state_, token));
  connected_ = true;
  return {};
}

// Drops the folder ids and revisions, so a later connect resolves them again. The stored
// credential, the baselines and the manifest cache are not touched.
VoidResult GoogleDriveProvider::disconnect() {
  connected_ = false;
  clear_caches();
  return {};
}

void GoogleDriveProvider::clear_caches() {
  state_.caches->clear();
}

// Checks in two stages: first the account, then the destination folder if its id is given. A
// failure in the first stage ends the check without a latency; later results carry one.
ConnectionHealth check_google_drive_health(const GoogleDriveConfig& config, std::string_view token,
                                           const std::optional<std::string>& root_folder_id) {
  const auto started = std::chrono::steady_clock::now();
  auto about = get_drive_about(config, token);
  if (!about) {
    if (about.error().code == ErrorCode::SecurityViolation) {
      return health(ConnectionHealthState::Disconnected, "Google token expired or revoked", std::nullopt);
    }
    return health(ConnectionHealthState::Error, "Google Drive health check failed: " + about.error().message,
                  std::nullopt);
  }
  // Taken before the folder is looked up, so it covers the account request alone: with 120 ms for
  // the account and 80 ms for the folder, 120 is reported.
  const uint64_t latency = elapsed_millis(started);
  if (!root_folder_id) {
    const std::string who =
        about->user && about->user->email_address ? *about->user->email_address : std::string("Google Drive User");
    return health(ConnectionHealthState::Healthy, "Connected as " + who, latency);
  }
  auto folder = get_drive_file_metadata(config, token, *root_folder_id);
  if (folder) return health(ConnectionHealthState::Healthy, std::nullopt, latency);
  // A missing folder is only Degraded, since the account itself works; any other failure leaves
  // the folder's state unknown and counts as Error.
  if (folder.error().code == ErrorCode::NotFound) {
    return health(ConnectionHealthState::Degraded,
                  fmt::format("Configured Google Drive folder '{}' not found", *root_folder_id), latency);
  }
  return health(ConnectionHealthState::Error,
                "Failed to verify Google Drive destination folder: " + folder.error().message, latency);
}

// Works on an unconnected store too, as it does not go through connected_token. A token that
// cannot be had is reported as Disconnected health and not as a failed result.
Result<ConnectionHealth> GoogleDriveProvider::health_check() {
  auto token = google_drive_access_token(state_);
  if (!token) return health(ConnectionHealthState::Disconnected, token.error().message, std::nullopt);
  // Empty until the destination folder has been resolved; the check then covers the account only.
  // The same value serves both checks, so they test the same thing.
  const auto root_folder_id = state_.caches->root_folder_id.read();
  ConnectionHealth first = check_google_drive_health(state_.config, *token, root_folder_id);
  if (!warrants_refresh_on_health(first)) return first;
  auto refreshed = refresh_google_token(state_);
  // Without a new token a second check could tell nothing more, so the first finding stands.
  if (!refreshed) return first;
  return check_google_drive_health(state_.config, *refreshed, root_folder_id);
}

Result<bool> GoogleDriveProvider::folder_gone(std::string_view token, const std::string& folder, bool was_cached) {
  // A folder that was not cached has just been resolved, so the existence request is skipped for
  // it. If that request itself fails, MQ_TRY returns its error, and the cached ids are kept.
  if (!was_cached || MQ_TRY(drive_folder_exists(state_.config, token, folder))) return false;
  // Another device merged it into the folder every device settles on: resolved again.
  state_.caches->forget_folders();
  return true;
}

Result<std::optional<model::CloudManifest>> GoogleDriveProvider::read_manifest(std::string_view project_key) {
  const std::string token = MQ_TRY(connected_token());
  // Asked before the folder is resolved, because resolving may itself put the id in the cache and
  // hide where it came from.
  const bool was_cached = is_cached_drive_folder(state_, project_key);
  std::string folder = MQ_TRY(ensure_drive_folder_path(state_, token, project_key));
  auto found = MQ_TRY(find_manifest_and_lock(state_.config, token, folder));
  // The search is repeated once at most. If the newly resolved folder has no manifest either, the
  // project counts as having none.
  if (!found.manifest && MQ_TRY(folder_gone(token, folder, was_cached))) {
    folder = MQ_TRY(ensure_drive_folder_path(state_, token, project_key));
    found = MQ_TRY(find_manifest_and_lock(state_.config, token, folder));
  }
  // What a killed pass of this device left behind goes now, whether or not this pass pushes.
  if (found.lock) clear_own_dead_drive_lock(state_.config, token, *found.lock);
  const auto& file = found.manifest;
  if (!file) {
    // An empty revision is a baseline of its own: the next push requires that there is still no
    // manifest. That differs from having no entry, where push_changes passes a null pointer and
    // nothing is compared.
    baselines_.insert_or_assign(std::string(project_key), ManifestRevision());
    return std::optional<model::CloudManifest>();
  }
  // The revision read is what a push compares with, also when the text does not read as a
  // manifest: only a rebuild that saw it may replace it. Without one nothing can be compared.
  if (file->head_revision_id) {
    baselines_.insert_or_assign(std::string(project_key), ManifestRevision(*file->head_revision_id));
  } else {
    baselines_.erase(std::string(project_key));
  }
  // A head revision names the bytes: the text parsed from it before needs no download.
  const std::optional<std::string> version =
      file->head_revision_id ? std::optional<std::string>(file->id + '\n' + *file->head_revision_id) : std::nullopt;
  // The cache is held by shared pointer and may serve several stores, so entries are kept apart by
  // service address and connection.
  const std::string store = state_.config.api_base_url + '\n' + state_.connection_id;
  if (auto kept = find_parsed_manifest(manifest_cache_.get(), store, project_key, version)) return kept;
  const std::string bytes = MQ_TRY(download_drive_revision(state_.config, token, *file));
  if (!util::is_valid_utf8(bytes)) {
    return fail(ErrorCode::SerializationError, "Invalid UTF-8 in remote manifest.json: invalid utf-8 sequence");
  }
  auto manifest = MQ_TRY(model::CloudManifest::from_json(bytes));
  // Reached only after the text has parsed, so a broken manifest does not enter the cache and is
  // downloaded again by the next read.
  keep_parsed_manifest(manifest_cache_.get(), store, project_key, version, manifest);
  return std::optional<model::CloudManifest>(std::move(manifest));
}

// Sends the manifest as a batch of one through push_changes, so it gets the same baseline check as
// other pushes and moves the baseline on when it succeeds. Validation comes first: an invalid
// manifest fails before anything is sent.
VoidResult GoogleDriveProvider::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  const std::string token = MQ_TRY(connected_token());
  MQ_TRY_VOID(manifest.validate());
  std::string text = MQ_TRY(manifest.to_json_pretty());
  MQ_TRY(push_changes(project_key, {UpsertChange{std::string(kManifestName), std::move(text), std::nullopt}}));
  return {};
}

Result<GoogleDriveProvider::ResourceFile> GoogleDriveProvider::find_resource(std::string_view token,
                                                                             std::string_view project_key,
                                                                             std::string_view relative_path) {
  const bool was_cached = is_cached_drive_folder(state_, project_key);
  std::string folder = MQ_TRY(ensure_drive_folder_path(state_, token, project_key));
  DriveListings listings(state_.config, token, folder);
  auto file = MQ_TRY(find_known_drive_file(state_, token, folder, relative_path, listings));
  if (!file && MQ_TRY(folder_gone(token, folder, was_cached))) {
    folder = MQ_TRY(ensure_drive_folder_path(state_, token, project_key));
    // The first listings object is bound to the folder that has gone, so the second search needs
    // its own.
    DriveListings moved_to(state_.config, token, folder);
    file = MQ_TRY(find_known_drive_file(state_, token, folder, relative_path, moved_to));
  }
  if (!file) {
    return fail(ErrorCode::NotFound,
                fmt::format("Resource '{}' not found in project '{}' on Google Drive", relative_path, project_key));
  }
  // The folder goes back with the file because the retry may have changed it, and
  // read_listed_resource searches that same folder for other files of the name.
  return ResourceFile{std::move(folder), std::move(*file)};
}

Result<std::string> GoogleDriveProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
  const std::string token = MQ_TRY(connected_token());
  const ResourceFile found = MQ_TRY(find_resource(token, project_key, relative_path));
  // A download may still answer the bytes the file's last upload replaced: only the bytes its
  // metadata names are the file's.
  return download_drive_revision(state_.config, token, found.file);
}

// Takes the file an ordinary read would take and downloads others of its name only when its hash
// differs from the listed one. The usual case therefore costs one download.
Result<std::string> GoogleDriveProvider::read_listed_resource(std::string_view project_key,
                                                              std::string_view relative_path,
                                                              std::string_view listed_hash) {
  const std::string token = MQ_TRY(connected_token());
  const ResourceFile found = MQ_TRY(find_resource(token, project_key, relative_path));
  std::string bytes = MQ_TRY(download_drive_revision(state_.config, token, found.file));
  if (domain::content_hashes_match(util::compute_content_hash(bytes), listed_hash)) return bytes;
  // Drive keeps two files of one name in a folder side by side (one uploaded by hand through
  // its own site, or left by an older build of this program), and every search ranks the one
  // created first first: when the manifest lists the other one's bytes, that one is the file.
  DriveListings listings(state_.config, token, found.folder);
  const std::vector<DriveFile> namesakes = MQ_TRY(listings.find_namesakes(relative_path));
  size_t tried = 0;
  for (const DriveFile& namesake : namesakes) {
    // Its bytes were compared above; skipping it before the count keeps it from using up one of
    // the tries.
    if (namesake.id == found.file.id) continue;
    // A folder of many copies of one name is not downloaded whole for one read.
    if (++tried > kMaxNamesakesRead) break;
    std::string other = MQ_TRY(download_drive_revision(state_.config, token, namesake));
    if (domain::content_hashes_match(util::compute_content_hash(other), listed_hash)) return other;
  }
  // No copy matched: the bytes of the first file are returned instead of an error, so a caller
  // that needs exactly the listed content must still compare the hash.
  return bytes;
}

Result<PushOutcome> GoogleDriveProvider::push_changes(std::string_view project_key,
                                                      const std::vector<RemoteChange>& changes) {
  const std::string token = MQ_TRY(connected_token());
  const auto found = baselines_.find(std::string(project_key));
  // Null means no read has set a baseline; a pointer to an empty revision means the last read
  // found no manifest. The pointer leads into the map, so the entry must not be erased while the
  // push runs.
  const ManifestRevision* baseline = found == baselines_.end() ? nullptr : &found->second;
  // A failed push returns here and leaves the baseline as it was, so a conflict is not forgotten
  // until the manifest is read again.
  auto outcome = MQ_TRY(google_drive_push_batch(state_, token, project_key, changes, baseline));
  // The next push of this store plans on the manifest this one wrote (its upload came last).
  const bool wrote_manifest = std::ranges::any_of(changes, [](const RemoteChange& change) {
    return std::holds_alternative<UpsertChange>(change) && relative_path_of(change) == kManifestName;
  });
  // The outcome's revision belongs to the last upload, which is the manifest's only if the batch
  // upserted one. After a push of other files alone it would name the wrong file, and the next
  // manifest check would fail.
  if (wrote_manifest && outcome.new_revision) {
    baselines_.insert_or_assign(std::string(project_key), ManifestRevision(*outcome.new_revision));
  }
  return outcome;
}

Result<std::vector<std::string>> GoogleDriveProvider::list_resources(std::string_view project_key) {
  const std::string token = MQ_TRY(connected_token());
  return google_drive_list_files(state_, token, project_key);
}

VoidResult GoogleDriveProvider::delete_resources(std::string_view project_key,
                                                 const std::vector<std::string>& relative_paths) {
  const std::string token = MQ_TRY(connected_token());
  // Comes after the token, so an unconnected store refuses even an empty list; a connected one
  // answers without starting a push or taking the lock.
  if (relative_paths.empty()) return {};
  // No baseline is passed, so the manifest's revision is not compared, and the remembered one
  // stays unchanged.
  MQ_TRY(google_drive_push_batch(state_, token, project_key, deletions_for_paths(relative_paths)));
  return {};
}

// Finds projects by their manifests: it searches for files of that name, looks up each parent
// folder and collects the folder names. The search is not limited to the destination folder. One
// page is read, with 100 as its size, and each parent costs one more request.
Result<std::vector<std::string>> GoogleDriveProvider::discover_workspaces() {
  const std::string token = MQ_TRY(connected_token());
  const std::string root = MQ_TRY(ensure_drive_root_folder(state_, token));
  auto page = MQ_TRY(
      list_drive_files(state_.config, token, DriveListQuery{manifests_query(), std::nullopt, std::nullopt, 100}));
  std::vector<std::string> names;
  for (const auto& file : page.files) {
    for (const auto& parent : file.parents.value_or(std::vector<std::string>())) {
      // A manifest lying directly in the destination folder has no project folder whose name could
      // be listed.
      if (parent == root) continue;
      // A parent that cannot be read is passed over: one bad folder must not hide the rest.
      if (auto folder = get_drive_file_metadata(state_.config, token, parent)) names.push_back(std::move(folder->name));
    }
  }
  // std::unique removes only neighbours that are equal, so sorting must come first: b, a, b
  // becomes a, b, b and then a, b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

GoogleDriveConstructor google_drive_store_constructor() {
  return [](GoogleDriveConfig config, StoreArguments arguments) -> std::unique_ptr<StorageProvider> {
    auto store = std::make_unique<GoogleDriveProvider>(
        GoogleDriveProvider::create(std::move(config), std::move(arguments.connection_id), arguments.destination_path,
                                    std::move(arguments.account_name), std::move(arguments.credentials)));
    // Attached while the concrete type is still known; the caller receives the store as a
    // StorageProvider.
    store->use_manifest_cache(std::move(arguments.manifest_cache));
    return store;
  };
}

}  // namespace mq::provider::google_drive
