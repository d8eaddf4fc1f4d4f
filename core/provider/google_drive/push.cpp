#include "core/provider/google_drive/push.h"

#include <fmt/format.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "core/domain/validation.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/discovery.h"
#include "core/provider/google_drive/query.h"
#include "core/provider/push_lock.h"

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
  const std::string normalised = MQ_TRY(domain::validate_relative_path(relative_path));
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

VoidResult apply_deletion(const DriveStoreState& store, std::string_view token, const std::string& project_folder,
                          const DeleteChange& deletion) {
  auto remote = MQ_TRY(find_drive_file(store.config, token, project_folder, deletion.relative_path));
  if (!remote) return {};
  return delete_drive_file(store.config, token, remote->id);
}

std::string md5_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

// An upload counts only when the service's answer describes exactly the bytes sent.
VoidResult confirm_drive_upload(const DriveFile& uploaded, const UpsertChange& upsert) {
  const bool kept = uploaded.md5_checksum ? *uploaded.md5_checksum == md5_hex(upsert.content)
                                          : uploaded.size && *uploaded.size == std::to_string(upsert.content.size());
  if (kept) return {};
  return fail(provider_error(
      fmt::format("Google Drive answered the upload of '{}' without the content that was sent", upsert.relative_path)));
}

Result<std::optional<std::string>> apply_upsert(const DriveStoreState& store, std::string_view token,
                                                std::string_view project_key, const std::string& project_folder,
                                                const UpsertChange& upsert,
                                                const std::optional<std::string>& precondition = std::nullopt) {
  auto remote = MQ_TRY(find_drive_file(store.config, token, project_folder, upsert.relative_path));
  if (remote && upsert.expected_version &&
      !expected_version_holds(store, project_key, *remote, *upsert.expected_version)) {
    return fail(stale_version_error(upsert.relative_path, *upsert.expected_version, remote->head_revision_id));
  }
  if (!remote) remote = MQ_TRY(create_file_at(store, token, project_folder, upsert.relative_path));
  // The expected version was checked above; only the manifest's upload carries its revision.
  auto uploaded = MQ_TRY(update_drive_file_content(store.config, token, remote->id, upsert.content, precondition));
  MQ_TRY_VOID(confirm_drive_upload(uploaded, upsert));
  return revision_of(uploaded);
}

bool is_drive_manifest_upsert(const RemoteChange& change) {
  const auto* upsert = std::get_if<UpsertChange>(&change);
  if (upsert == nullptr) return false;
  const auto normalised = domain::validate_relative_path(upsert->relative_path);
  return normalised && *normalised == kManifestFileName;
}

std::optional<util::Timestamp> drive_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto parsed = util::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The service's time of a file's last write (its creation when it was never written).
std::optional<util::Timestamp> last_written(const DriveFile& file) {
  if (auto modified = drive_time(file.modified_time)) return modified;
  return drive_time(file.created_time);
}

// The project's push lock: a lock file of its own, held while it is the earliest created. It
// names its owner and is rewritten (a new service time) while the push works; a lock that went
// unrenewed for the idle time is taken over, judged by the service's times alone: the holder's
// last write against the creation of this pass's own candidate, written just before.
class DrivePushLock {
 public:
  static Result<DrivePushLock> acquire(const DriveStoreState& store, std::string_view token,
                                       std::string_view project_key, const std::string& folder) {
    const PushLockSettings& settings = store.config.push_lock;
    PushLockOwner owner = new_push_lock_owner(settings);
    PushLockVerdict verdict;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto mine = MQ_TRY(create_drive_file(store.config, token, kPushLockFileName, folder));
      auto holder = find_drive_file(store.config, token, folder, kPushLockFileName);
      if (holder && *holder && (*holder)->id == mine.id) {
        DrivePushLock lock(store, token, project_key, mine.id, std::move(owner));
        MQ_TRY_VOID(lock.renew());
        return lock;
      }
      (void)delete_drive_file(store.config, token, mine.id);
      if (!holder) return fail(std::move(holder).error());
      if (!*holder) continue;  // released meanwhile
      auto content = download_drive_file(store.config, token, (*holder)->id);
      if (!content && content.error().code == ErrorCode::NotFound) continue;
      if (!content) return fail(std::move(content).error());
      verdict = judge_push_lock(settings, read_push_lock_owner(*content), last_written(**holder), last_written(mine));
      if (!verdict.take) break;
      MQ_TRY_VOID(delete_drive_file(store.config, token, (*holder)->id));
    }
    return fail(push_lock_held_error(project_key, verdict));
  }

  DrivePushLock(DrivePushLock&& other) noexcept
      : store_(other.store_),
        token_(std::move(other.token_)),
        project_key_(std::move(other.project_key_)),
        id_(std::move(other.id_)),
        owner_(std::move(other.owner_)),
        renewed_at_(other.renewed_at_),
        released_(std::exchange(other.released_, true)) {}
  DrivePushLock& operator=(DrivePushLock&&) = delete;
  ~DrivePushLock() { release(); }

  // Before each write: renews the lock when it is due, and stops the push when another device
  // took the lock over meanwhile (this device went quiet for longer than the idle time).
  VoidResult renew_if_due() {
    if (std::chrono::steady_clock::now() - renewed_at_ < store_.config.push_lock.renew_every()) return {};
    return renew();
  }

  // Best effort: a lock that stays behind is taken over once it is idle (at once by this
  // device's next pass).
  void release() {
    if (released_) return;
    released_ = true;
    store_.config.push_lock.live->remove(owner_.token);
    (void)delete_drive_file(store_.config, token_, id_);
  }

 private:
  DrivePushLock(const DriveStoreState& store, std::string_view token, std::string_view project_key, std::string id,
                PushLockOwner owner)
      : store_(store),
        token_(token),
        project_key_(project_key),
        id_(std::move(id)),
        owner_(std::move(owner)),
        renewed_at_(std::chrono::steady_clock::now()) {
    store_.config.push_lock.live->add(owner_.token);
  }

  VoidResult renew() {
    auto written = update_drive_file_content(store_.config, token_, id_, push_lock_content(owner_), std::nullopt);
    if (!written && written.error().code == ErrorCode::NotFound) return fail(push_lock_lost_error(project_key_));
    MQ_TRY(std::move(written));
    renewed_at_ = std::chrono::steady_clock::now();
    return {};
  }

  const DriveStoreState& store_;
  std::string token_;
  std::string project_key_;
  std::string id_;
  PushLockOwner owner_;
  std::chrono::steady_clock::time_point renewed_at_;
  bool released_ = false;
};

Result<std::optional<std::string>> push_drive_under_lock(const DriveStoreState& store, std::string_view token,
                                                         std::string_view project_key, const std::string& folder,
                                                         DrivePushLock& lock, const std::vector<RemoteChange>& changes,
                                                         const ManifestRevision* baseline) {
  const bool writes_manifest = std::ranges::any_of(changes, is_drive_manifest_upsert);
  if (writes_manifest && baseline != nullptr) {
    const auto current = MQ_TRY(find_drive_file(store.config, token, folder, kManifestFileName));
    const ManifestRevision now = current ? ManifestRevision(current->head_revision_id.value_or("")) : std::nullopt;
    if (now != *baseline) return fail(lost_push_race_error(project_key, "was changed by another device"));
  }
  std::optional<std::string> last_revision;
  // Files first, the manifest next, deletions last: a push cut short never leaves a manifest
  // that lists a file the store no longer holds.
  for (const auto& change : changes) {
    const auto* upsert = std::get_if<UpsertChange>(&change);
    if (upsert == nullptr || is_drive_manifest_upsert(change)) continue;
    MQ_TRY_VOID(lock.renew_if_due());
    last_revision = MQ_TRY(apply_upsert(store, token, project_key, folder, *upsert));
  }
  for (const auto& change : changes) {
    if (!is_drive_manifest_upsert(change)) continue;
    const std::optional<std::string> precondition = baseline != nullptr ? *baseline : std::nullopt;
    MQ_TRY_VOID(lock.renew_if_due());
    auto uploaded = apply_upsert(store, token, project_key, folder, std::get<UpsertChange>(change), precondition);
    if (!uploaded && uploaded.error().code == ErrorCode::ConflictError && baseline != nullptr) {
      return fail(lost_push_race_error(project_key, "was changed by another device"));
    }
    last_revision = MQ_TRY(std::move(uploaded));
  }
  for (const auto& change : changes) {
    const auto* deletion = std::get_if<DeleteChange>(&change);
    if (deletion == nullptr) continue;
    MQ_TRY_VOID(lock.renew_if_due());
    MQ_TRY_VOID(apply_deletion(store, token, folder, *deletion));
  }
  return last_revision;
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
  for (const auto& change : changes) MQ_TRY(domain::validate_relative_path(relative_path_of(change)));
  const std::string project_folder = MQ_TRY(ensure_drive_folder_path(store, token, project_key));
  auto lock = MQ_TRY(DrivePushLock::acquire(store, token, project_key, project_folder));
  auto last_revision = push_drive_under_lock(store, token, project_key, project_folder, lock, changes, baseline);
  lock.release();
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
      } else if (!is_store_bookkeeping_path(relative) && domain::validate_relative_path(relative)) {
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
