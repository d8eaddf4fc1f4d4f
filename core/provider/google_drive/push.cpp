#include "core/provider/google_drive/push.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <utility>

#include "core/checks/validation.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/discovery.h"
#include "core/provider/google_drive/lock.h"
#include "core/provider/google_drive/query.h"
#include "core/provider/push_lock.h"
#include "core/util/content_hash.h"

namespace mq::provider::google_drive {
namespace {

// "Some(\"text\")" with quotes, backslashes and control characters escaped, or "None".
std::string quoted_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string text = "Some(\"";
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      text += fmt::format("\\u{{{:x}}}", byte);
    } else {
      text += c;
    }
  }
  return text + "\")";
}

bool expected_version_holds(const DriveStoreState& store, std::string_view project_key, const DriveFile& remote,
                            const std::string& expected) {
  if (remote.head_revision_id && *remote.head_revision_id == expected) return true;
  if (remote.id == expected) return true;
  return store.caches->revisions.inspect([&](const auto& revisions) {
    const auto hit = revisions.find(std::string(project_key));
    return hit != revisions.end() && hit->second == expected;
  });
}

// A new file at the path below the project folder. The parent folders are looked up (and
// created) on the way without the folder cache, which holds only project folders.
Result<DriveFile> create_file_at(const DriveStoreState& store, std::string_view token,
                                 const std::string& project_folder, std::string_view relative_path) {
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  std::string parent = project_folder;
  size_t start = 0;
  for (size_t slash = normalised.find('/'); slash != std::string::npos; slash = normalised.find('/', start)) {
    parent = MQ_TRY(find_or_create_drive_folder(store.config, token, parent, normalised.substr(start, slash - start)));
    start = slash + 1;
  }
  return create_drive_file(store.config, token, normalised.substr(start), parent);
}

// The revision an upload leaves: its head revision, else its version, else none (which
// replaces what an earlier upload of the batch set).
std::optional<std::string> revision_of(const DriveFile& uploaded) {
  if (uploaded.head_revision_id) return uploaded.head_revision_id;
  return uploaded.version;
}

VoidResult apply_deletion(const DriveStoreState& store, std::string_view token, std::string_view project_key,
                          const std::string& project_folder, DriveListings& listings, const DeleteChange& deletion) {
  auto remote = MQ_TRY(find_known_drive_file(store, token, project_folder, deletion.relative_path, listings));
  if (!remote) return {};
  auto deleted = delete_drive_file(store.config, token, remote->id);
  if (deleted) remember_drive_file(store, project_folder, deletion.relative_path, std::nullopt);
  if (deleted || !is_in_doubt(deleted.error())) return deleted;
  // Its answer lost: a file that is gone was deleted; one still there may yet be.
  auto now = get_drive_file_metadata(store.config, token, remote->id);
  if (!now && now.error().code == ErrorCode::NotFound) return {};
  return fail(write_in_doubt_error(project_key, deletion.relative_path, deleted.error()));
}

// An upload counts only when the service's answer describes exactly the bytes sent.
VoidResult confirm_drive_upload(const DriveFile& uploaded, const UpsertChange& upsert) {
  const bool kept = uploaded.md5_checksum ? *uploaded.md5_checksum == drive_md5_of(upsert.content)
                                          : uploaded.size && *uploaded.size == std::to_string(upsert.content.size());
  if (kept) return {};
  return fail(provider_error(
      fmt::format("Google Drive answered the upload of '{}' without the content that was sent", upsert.relative_path)));
}

// An upload whose answer was lost: the file, read back, tells whether it holds the bytes sent.
// If it does, that is the upload's answer; if not, the upload may still land, and the push ends
// with it in doubt.
Result<DriveFile> settle_upload(const DriveStoreState& store, std::string_view token, std::string_view project_key,
                                const std::string& file_id, const UpsertChange& upsert, const AppError& lost) {
  auto now = get_drive_file_metadata(store.config, token, file_id);
  if (now && now->md5_checksum && *now->md5_checksum == drive_md5_of(upsert.content)) return std::move(*now);
  return fail(write_in_doubt_error(project_key, upsert.relative_path, lost));
}

Result<DriveFile> apply_upsert(const DriveStoreState& store, std::string_view token, std::string_view project_key,
                               const std::string& project_folder, DriveListings& listings, const UpsertChange& upsert,
                               const std::optional<std::string>& precondition = std::nullopt) {
  auto remote = MQ_TRY(find_known_drive_file(store, token, project_folder, upsert.relative_path, listings));
  if (remote && upsert.expected_version &&
      !expected_version_holds(store, project_key, *remote, *upsert.expected_version)) {
    return fail(stale_version_error(upsert.relative_path, *upsert.expected_version, remote->head_revision_id));
  }
  if (!remote) {
    remote = MQ_TRY(create_file_at(store, token, project_folder, upsert.relative_path));
    remember_drive_file(store, project_folder, upsert.relative_path, remote);
  }
  // The expected version was checked above; only the manifest's upload carries its revision.
  auto uploaded = update_drive_file_content(store.config, token, remote->id, upsert.content, precondition);
  if (!uploaded && is_in_doubt(uploaded.error())) {
    uploaded = settle_upload(store, token, project_key, remote->id, upsert, uploaded.error());
  }
  const DriveFile stored = MQ_TRY(std::move(uploaded));
  MQ_TRY_VOID(confirm_drive_upload(stored, upsert));
  return stored;
}

using KeptHashes = std::map<std::string, std::string, std::less<>>;

bool is_drive_manifest_upsert(const RemoteChange& change) {
  const auto* upsert = std::get_if<UpsertChange>(&change);
  if (upsert == nullptr) return false;
  const auto normalised = checks::validate_relative_path(upsert->relative_path);
  return normalised && *normalised == kManifestFileName;
}

Result<std::optional<std::string>> push_drive_under_lock(const DriveStoreState& store, std::string_view token,
                                                         std::string_view project_key, const std::string& folder,
                                                         DrivePushLock& lock, const std::vector<RemoteChange>& changes,
                                                         const ManifestRevision* baseline, KeptHashes& kept) {
  const bool writes_manifest = std::ranges::any_of(changes, is_drive_manifest_upsert);
  if (writes_manifest && baseline != nullptr) {
    const auto current = MQ_TRY(find_manifest_and_lock(store.config, token, folder)).manifest;
    const ManifestRevision now = current ? ManifestRevision(current->head_revision_id.value_or("")) : std::nullopt;
    if (now != *baseline) return fail(lost_push_race_error(project_key, "was changed by another device"));
  }
  std::optional<std::string> last_revision;
  DriveListings listings(store.config, token, folder);
  // Files first, the manifest next, deletions last: a push cut short never leaves a manifest
  // that lists a file the store no longer holds.
  for (const auto& change : changes) {
    const auto* upsert = std::get_if<UpsertChange>(&change);
    if (upsert == nullptr || is_drive_manifest_upsert(change)) continue;
    MQ_TRY_VOID(lock.renew_if_due());
    const DriveFile stored = MQ_TRY(apply_upsert(store, token, project_key, folder, listings, *upsert));
    // Only an answer that names the bytes confirms them; one that gives their size alone does not.
    if (stored.md5_checksum) kept.insert_or_assign(upsert->relative_path, util::compute_content_hash(upsert->content));
    last_revision = revision_of(stored);
  }
  for (const auto& change : changes) {
    if (!is_drive_manifest_upsert(change)) continue;
    const std::optional<std::string> precondition = baseline != nullptr ? *baseline : std::nullopt;
    MQ_TRY_VOID(lock.renew_if_due());
    auto uploaded =
        apply_upsert(store, token, project_key, folder, listings, std::get<UpsertChange>(change), precondition);
    if (!uploaded && uploaded.error().code == ErrorCode::ConflictError && baseline != nullptr) {
      return fail(lost_push_race_error(project_key, "was changed by another device"));
    }
    last_revision = revision_of(MQ_TRY(std::move(uploaded)));
  }
  for (const auto& change : changes) {
    const auto* deletion = std::get_if<DeleteChange>(&change);
    if (deletion == nullptr) continue;
    MQ_TRY_VOID(lock.renew_if_due());
    MQ_TRY_VOID(apply_deletion(store, token, project_key, folder, listings, *deletion));
  }
  return last_revision;
}

// The project's folder, with its push lock taken.
Result<DrivePushLock> lock_project_folder(const DriveStoreState& store, std::string_view token,
                                          std::string_view project_key, std::string& folder) {
  folder = MQ_TRY(ensure_drive_folder_path(store, token, project_key));
  auto lock = DrivePushLock::acquire(store.config, token, project_key, folder);
  if (lock || lock.error().code != ErrorCode::NotFound) return lock;
  // The folder, from the cache, is gone: another device merged it into the folder every device
  // settles on. The chain is resolved again.
  store.caches->forget_folders();
  folder = MQ_TRY(ensure_drive_folder_path(store, token, project_key));
  return DrivePushLock::acquire(store.config, token, project_key, folder);
}

std::string clock_revision(util::Timestamp now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return fmt::format("gdrive-{}", std::max<int64_t>(millis, 0));
}

}  // namespace

AppError stale_version_error(std::string_view path, std::string_view expected,
                             const std::optional<std::string>& remote_revision) {
  return AppError::conflict(fmt::format("Stale remote version token for '{}': expected '{}', but remote is rev='{}'",
                                        path, expected, quoted_optional(remote_revision)));
}

Result<PushOutcome> google_drive_push_batch(const DriveStoreState& store, std::string_view token,
                                            std::string_view project_key, const std::vector<RemoteChange>& changes,
                                            const ManifestRevision* baseline) {
  PushOutcome outcome;
  if (changes.empty()) return outcome;
  for (const auto& change : changes) MQ_TRY(checks::validate_relative_path(relative_path_of(change)));
  // The manifest comes back as its own bytes: one larger than an answer is read is never sent.
  MQ_TRY_VOID(require_batch_manifest_answer_fits(project_key, changes,
                                                 store.config.client->settings().max_response_body_bytes));
  std::string project_folder;
  auto lock = MQ_TRY(lock_project_folder(store, token, project_key, project_folder));
  auto last_revision =
      push_drive_under_lock(store, token, project_key, project_folder, lock, changes, baseline, outcome.kept_hashes);
  // A push that ended on an answer that never came leaves its lock to expire: had it been a
  // write, it may still land, and no pass may write before it did.
  if (!last_revision && is_in_doubt(last_revision.error())) {
    lock.abandon();
  } else {
    lock.release();
  }
  if (!last_revision) return fail(std::move(last_revision).error());
  for (const auto& change : changes) outcome.applied_paths.push_back(relative_path_of(change));
  std::string revision = *last_revision ? **last_revision : clock_revision(store.config.clock());
  store.caches->revisions.write([&](auto& revisions) { revisions[std::string(project_key)] = revision; });
  outcome.new_revision = std::move(revision);
  return outcome;
}

namespace {

// Enough for any project; a listing that never ends is refused rather than followed for ever.
constexpr int kMaxDriveListingPages = 1000;
constexpr uint32_t kListingPageSize = 1000;

VoidResult collect_drive_files(const DriveStoreState& store, std::string_view token, const std::string& folder,
                               const std::string& prefix, int depth, std::vector<std::string>& paths) {
  // Deeper than any path the engine accepts: a loop of folders is not followed.
  if (depth > 64) return {};
  std::optional<std::string> page_token;
  for (int pages = 0; pages < kMaxDriveListingPages; ++pages) {
    auto page = MQ_TRY(
        list_drive_files(store.config, token,
                         DriveListQuery{children_in_parent_query(folder), std::nullopt, page_token, kListingPageSize}));
    for (const auto& file : page.files) {
      if (file.trashed.value_or(false)) continue;
      const std::string relative = prefix + file.name;
      if (file.mime_type && *file.mime_type == kFolderMimeType) {
        MQ_TRY_VOID(collect_drive_files(store, token, file.id, relative + "/", depth + 1, paths));
      } else if (!is_store_bookkeeping_path(relative) && checks::validate_relative_path(relative)) {
        paths.push_back(relative);
      }
    }
    if (!page.next_page_token) return {};
    page_token = page.next_page_token;
  }
  return fail(provider_error("Google Drive folder listing does not end"));
}

}  // namespace

Result<std::vector<std::string>> google_drive_list_files(const DriveStoreState& store, std::string_view token,
                                                         std::string_view project_key) {
  const std::string folder = MQ_TRY(ensure_drive_folder_path(store, token, project_key));
  std::vector<std::string> paths;
  MQ_TRY_VOID(collect_drive_files(store, token, folder, "", 0, paths));
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace mq::provider::google_drive
