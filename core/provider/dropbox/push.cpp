#include "core/provider/dropbox/push.h"

#include <fmt/format.h>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/checks/validation.h"
#include "core/model/json_reader.h"
#include "core/provider/dropbox/auth.h"
#include "core/provider/dropbox/client.h"
#include "core/provider/push_lock.h"
#include "core/util/content_hash.h"

namespace mq::provider::dropbox {
namespace {

// The remote state as the error shows it: Some("rev") or None.
std::string debug_revision(const std::optional<std::string>& rev) {
  if (!rev) return "None";
  std::string quoted = "Some(\"";
  for (const char c : *rev) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted += "\")";
  return quoted;
}

AppError stale_revision(std::string_view relative_path, std::string_view expected,
                        const std::optional<std::string>& remote) {
  return AppError(ErrorCode::ConflictError,
                  fmt::format("Stale remote revision for '{}': expected '{}', but remote is rev='{}'", relative_path,
                              expected, debug_revision(remote)));
}

struct BatchContext {
  std::string_view token;
  std::string_view root_path;
  std::string_view project_key;
  const DropboxConfig& config;
  RevisionCache& cache;
};

bool is_dropbox_manifest_path(std::string_view relative_path) {
  const auto normalised = checks::validate_relative_path(relative_path);
  return normalised && *normalised == kManifestFileName;
}

// An upload counts only when the service's answer describes exactly the bytes sent.
VoidResult confirm_dropbox_upload(const DropboxMetadata& stored, const UpsertChange& change) {
  const bool kept = stored.content_hash ? *stored.content_hash == dropbox_content_hash(change.content)
                                        : stored.size && *stored.size == change.content.size();
  if (kept) return {};
  return fail(provider_error(
      fmt::format("Dropbox answered the upload of '{}' without the content that was sent", change.relative_path)));
}

// An upload whose answer was lost: the file, read back, tells whether it holds the bytes sent.
// If it does, that is the upload's answer; if not, the upload may still land, and the push ends
// with it in doubt.
Result<DropboxMetadata> settle_upload(const BatchContext& batch, const std::string& remote, const UpsertChange& change,
                                      const AppError& lost) {
  auto now = dropbox_get_metadata(batch.config, batch.token, remote);
  if (now && *now && (*now)->content_hash && *(*now)->content_hash == dropbox_content_hash(change.content)) {
    return std::move(**now);
  }
  return fail(write_in_doubt_error(batch.project_key, change.relative_path, lost));
}

// A deletion whose answer was lost: done once the file is gone, still in doubt while it is there.
VoidResult settle_delete(const BatchContext& batch, const std::string& remote, const DeleteChange& change,
                         VoidResult deleted) {
  if (deleted || !is_in_doubt(deleted.error())) return deleted;
  auto now = dropbox_get_metadata(batch.config, batch.token, remote);
  if (now && !*now) return {};
  return fail(write_in_doubt_error(batch.project_key, change.relative_path, deleted.error()));
}

// The stored metadata after the upload.
Result<DropboxMetadata> apply_upsert(const BatchContext& batch, const UpsertChange& change,
                                     DropboxWriteMode mode = DropboxWriteMode::overwrite()) {
  const std::string remote = MQ_TRY(dropbox_remote_path(batch.root_path, batch.project_key, change.relative_path));
  if (const auto& expected = change.expected_version) {
    const auto cached = batch.cache.get(batch.project_key);
    const auto current = MQ_TRY(dropbox_get_metadata(batch.config, batch.token, remote));
    if (!current) {
      if (cached != expected) return fail(stale_revision(change.relative_path, *expected, std::nullopt));
    } else {
      const std::string rev = current->rev.value_or("");
      if (rev != *expected && cached != expected) return fail(stale_revision(change.relative_path, *expected, rev));
      mode = DropboxWriteMode::update(rev);
    }
  }
  auto uploaded = dropbox_upload_file(batch.config, batch.token, remote, change.content, mode);
  if (!uploaded && is_in_doubt(uploaded.error())) uploaded = settle_upload(batch, remote, change, uploaded.error());
  const auto stored = MQ_TRY(std::move(uploaded));
  MQ_TRY_VOID(confirm_dropbox_upload(stored, change));
  return stored;
}

VoidResult apply_delete(const BatchContext& batch, const DeleteChange& change) {
  const std::string remote = MQ_TRY(dropbox_remote_path(batch.root_path, batch.project_key, change.relative_path));
  const auto& expected = change.expected_version;
  if (!expected)
    return settle_delete(batch, remote, change, dropbox_delete_file(batch.config, batch.token, remote, std::nullopt));
  const auto current = MQ_TRY(dropbox_get_metadata(batch.config, batch.token, remote));
  const auto cached = batch.cache.get(batch.project_key);
  if (!current) {
    if (cached == expected) return {};  // already gone, as this store last left it
    return fail(ErrorCode::ConflictError,
                fmt::format("Stale remote version token for '{}': file already deleted", change.relative_path));
  }
  const std::string rev = current->rev.value_or("");
  if (rev != *expected && cached != expected) return fail(stale_revision(change.relative_path, *expected, rev));
  return settle_delete(batch, remote, change, dropbox_delete_file(batch.config, batch.token, remote, rev));
}

// The project's push lock, taken by uploading the lock file, which names its owner, in "add"
// mode. The holder renews it (a new revision, so a new service time) while it works; a lock
// that went unrenewed for the idle time is taken over, judged by the service's times alone.
class PushLock {
 public:
  static Result<PushLock> acquire(const BatchContext& batch) {
    const std::string path = MQ_TRY(dropbox_remote_path(batch.root_path, batch.project_key, kPushLockFileName));
    const PushLockSettings& settings = batch.config.push_lock;
    PushLockOwner owner = new_push_lock_owner(settings);
    std::string content = push_lock_content(owner);
    PushLockVerdict verdict;
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto taken = dropbox_upload_file(batch.config, batch.token, path, content, DropboxWriteMode::add());
      if (taken) return PushLock(batch, path, taken->rev.value_or(""), std::move(owner), std::move(content));
      if (taken.error().code != ErrorCode::ConflictError) return fail(std::move(taken).error());
      // Held: by a running push, or by one that was killed.
      auto holder = dropbox_download_file(batch.config, batch.token, path);
      if (!holder && holder.error().code == ErrorCode::NotFound) continue;  // released meanwhile
      if (!holder) return fail(std::move(holder).error());
      verdict =
          judge_push_lock(settings, PushLockLook{read_push_lock_owner(holder->content), service_time(holder->metadata),
                                                 holder->server_date, path + '\n' + holder->metadata.rev.value_or("")});
      if (!verdict.take) break;
      // Only the lock as it was judged: one renewed meanwhile is live after all.
      auto removed = dropbox_delete_file(batch.config, batch.token, path, holder->metadata.rev);
      if (!removed && removed.error().code != ErrorCode::ConflictError) return fail(std::move(removed).error());
    }
    return fail(push_lock_held_error(batch.project_key, verdict));
  }

  PushLock(PushLock&& other) noexcept
      : batch_(other.batch_),
        path_(std::move(other.path_)),
        rev_(std::move(other.rev_)),
        owner_(std::move(other.owner_)),
        content_(std::move(other.content_)),
        renewed_at_(other.renewed_at_),
        released_(std::exchange(other.released_, true)) {}
  PushLock& operator=(PushLock&&) = delete;
  ~PushLock() { release(); }

  // Before each write: renews the lock when it is due, and stops the push when another device
  // took the lock over meanwhile (this device went quiet for longer than the idle time).
  VoidResult renew_if_due() {
    if (std::chrono::steady_clock::now() - renewed_at_ < batch_.config.push_lock.renew_every()) return {};
    auto stored = dropbox_upload_file(batch_.config, batch_.token, path_, content_, DropboxWriteMode::update(rev_));
    if (!stored && stored.error().code == ErrorCode::ConflictError) {
      return fail(push_lock_lost_error(batch_.project_key));
    }
    if (!stored && is_in_doubt(stored.error())) return settle_renewal(stored.error());
    rev_ = MQ_TRY(std::move(stored)).rev.value_or("");
    renewed_at_ = std::chrono::steady_clock::now();
    return {};
  }

  // Best effort: a lock that stays behind is taken over once it is idle (at once by this
  // program's next pass). Only this pass's revision is removed, never a lock taken over since.
  void release() {
    if (released_) return;
    released_ = true;
    batch_.config.push_lock.live->remove(owner_.token);
    (void)dropbox_delete_file(batch_.config, batch_.token, path_, rev_.empty() ? std::nullopt : std::optional(rev_));
  }

  // For a pass whose last write is in doubt: the lock stays until it expires, since that write
  // may still land, and this program too waits the idle time before it takes it back.
  void abandon() {
    if (released_) return;
    released_ = true;
    batch_.config.push_lock.live->leave_in_doubt(owner_.token);
  }

 private:
  PushLock(const BatchContext& batch, std::string path, std::string rev, PushLockOwner owner, std::string content)
      : batch_(batch),
        path_(std::move(path)),
        rev_(std::move(rev)),
        owner_(std::move(owner)),
        content_(std::move(content)),
        renewed_at_(std::chrono::steady_clock::now()) {
    batch_.config.push_lock.live->add(owner_.token);
  }

  // A renewal whose answer was lost may have landed: the lock, read back, still holds this
  // pass's owner unless another pass took it over.
  VoidResult settle_renewal(const AppError& lost) {
    auto now = dropbox_get_metadata(batch_.config, batch_.token, path_);
    if (!now) return fail(lost);
    if (!*now || (*now)->content_hash != dropbox_content_hash(content_)) {
      return fail(push_lock_lost_error(batch_.project_key));
    }
    const std::string rev = (*now)->rev.value_or("");
    if (rev != rev_) renewed_at_ = std::chrono::steady_clock::now();
    rev_ = rev;
    return {};
  }

  static std::optional<util::Timestamp> service_time(const DropboxMetadata& metadata) {
    if (!metadata.server_modified) return std::nullopt;
    const auto written = util::parse_rfc3339(*metadata.server_modified);
    if (!written) return std::nullopt;
    return *written;
  }

  const BatchContext& batch_;
  std::string path_;
  std::string rev_;
  PushLockOwner owner_;
  std::string content_;
  std::chrono::steady_clock::time_point renewed_at_;
  bool released_ = false;
};

// The manifest's revision now (none: there is none).
Result<ManifestRevision> current_manifest_revision(const BatchContext& batch) {
  const std::string path = MQ_TRY(dropbox_remote_path(batch.root_path, batch.project_key, kManifestFileName));
  const auto current = MQ_TRY(dropbox_get_metadata(batch.config, batch.token, path));
  if (!current) return ManifestRevision();
  return ManifestRevision(current->rev.value_or(""));
}

Result<PushOutcome> push_dropbox_under_lock(const BatchContext& batch, PushLock& lock,
                                            const std::vector<RemoteChange>& changes,
                                            const ManifestRevision* baseline) {
  const bool writes_manifest = std::ranges::any_of(changes, [](const RemoteChange& change) {
    return std::holds_alternative<UpsertChange>(change) && is_dropbox_manifest_path(relative_path_of(change));
  });
  if (writes_manifest && baseline != nullptr && MQ_TRY(current_manifest_revision(batch)) != *baseline) {
    return fail(lost_push_race_error(batch.project_key, "was changed by another device"));
  }
  PushOutcome outcome;
  std::optional<std::string> latest;
  // The service holds names that differ only in letter case as one file: the old name of a
  // case-only rename goes before the upload of the new one, or its deletion would remove the
  // file just uploaded. Cut short here, the manifest still lists the old name, which this
  // device's next pass deletes and uploads again.
  const std::vector<bool> deleted_first = deletions_under_uploads(changes);
  for (size_t index = 0; index < changes.size(); ++index) {
    if (!deleted_first[index]) continue;
    MQ_TRY_VOID(lock.renew_if_due());
    MQ_TRY_VOID(apply_delete(batch, std::get<DeleteChange>(changes[index])));
  }
  // Files first, the manifest next, deletions last: a push cut short never leaves a manifest
  // that lists a file the store no longer holds.
  for (const auto& change : changes) {
    const auto* upsert = std::get_if<UpsertChange>(&change);
    if (upsert == nullptr || is_dropbox_manifest_path(upsert->relative_path)) continue;
    MQ_TRY_VOID(lock.renew_if_due());
    const auto stored = MQ_TRY(apply_upsert(batch, *upsert));
    // Only an answer that names the bytes confirms them; one that gives their size alone does not.
    if (stored.content_hash) {
      outcome.kept_hashes.insert_or_assign(upsert->relative_path, util::compute_content_hash(upsert->content));
    }
    latest = stored.rev;
  }
  for (const auto& change : changes) {
    const auto* upsert = std::get_if<UpsertChange>(&change);
    if (upsert == nullptr || !is_dropbox_manifest_path(upsert->relative_path)) continue;
    DropboxWriteMode mode = DropboxWriteMode::overwrite();
    if (baseline != nullptr) mode = *baseline ? DropboxWriteMode::update(**baseline) : DropboxWriteMode::add();
    MQ_TRY_VOID(lock.renew_if_due());
    auto stored = apply_upsert(batch, *upsert, mode);
    if (!stored && stored.error().code == ErrorCode::ConflictError && baseline != nullptr) {
      return fail(lost_push_race_error(batch.project_key, "was changed by another device"));
    }
    latest = MQ_TRY(std::move(stored)).rev;
  }
  for (size_t index = 0; index < changes.size(); ++index) {
    const auto* deletion = std::get_if<DeleteChange>(&changes[index]);
    if (deletion == nullptr || deleted_first[index]) continue;
    MQ_TRY_VOID(lock.renew_if_due());
    MQ_TRY_VOID(apply_delete(batch, *deletion));
  }
  for (const auto& change : changes) outcome.applied_paths.push_back(relative_path_of(change));
  if (latest) batch.cache.set(batch.project_key, *latest);
  outcome.new_revision = std::move(latest);
  return outcome;
}

}  // namespace

std::string dropbox_content_hash(std::string_view bytes) {
  constexpr size_t kBlock = 4 * 1024 * 1024;
  std::string digests;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    const std::string_view block = bytes.substr(at, kBlock);
    SHA256(reinterpret_cast<const unsigned char*>(block.data()), block.size(), digest.data());
    digests.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  return util::compute_content_hash(digests);
}

std::optional<std::string> RevisionCache::get(std::string_view project_key) const {
  std::shared_lock lock(mutex_);
  const auto found = revisions_.find(project_key);
  if (found == revisions_.end()) return std::nullopt;
  return found->second;
}

void RevisionCache::set(std::string_view project_key, std::string revision) {
  std::unique_lock lock(mutex_);
  revisions_.insert_or_assign(std::string(project_key), std::move(revision));
}

void RevisionCache::clear() {
  std::unique_lock lock(mutex_);
  revisions_.clear();
}

Result<PushOutcome> dropbox_push_batch(std::string_view token, std::string_view root_path, std::string_view project_key,
                                       const std::vector<RemoteChange>& changes, const DropboxConfig& config,
                                       RevisionCache& revision_cache, const ManifestRevision* baseline) {
  if (changes.empty()) return PushOutcome{};
  for (const auto& change : changes) MQ_TRY(checks::validate_relative_path(relative_path_of(change)));
  // The manifest comes back as its own bytes: one larger than an answer is read is never sent.
  MQ_TRY_VOID(
      require_batch_manifest_answer_fits(project_key, changes, config.client->settings().max_response_body_bytes));

  const BatchContext batch{token, root_path, project_key, config, revision_cache};
  auto lock = MQ_TRY(PushLock::acquire(batch));
  // A write sent again after a long wait (a Retry-After may ask for a minute) could land after
  // another device took the lapsed lock over and pushed: over that device's file, which its
  // manifest then lists with bytes the store no longer holds. So the lock is renewed before
  // every repeat, and a write is not repeated once the lock is gone. The lock's own requests
  // keep the plain settings.
  DropboxConfig guarded = config;
  guarded.before_repeat = [&lock] { return lock.renew_if_due(); };
  const BatchContext writes{token, root_path, project_key, guarded, revision_cache};
  auto outcome = push_dropbox_under_lock(writes, lock, changes, baseline);
  // A push that ended on an answer that never came leaves its lock to expire: had it been a
  // write, it may still land, and no pass may write before it did.
  if (!outcome && is_in_doubt(outcome.error())) {
    lock.abandon();
  } else {
    lock.release();
  }
  return outcome;
}

}  // namespace mq::provider::dropbox
