#include "core/provider/google_drive/lock.h"

#include <utility>

#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/discovery.h"
#include "core/provider/traits.h"

namespace mq::provider::google_drive {
namespace {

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

// What names one write of a lock: a renewal or a take-over gives it another revision.
std::string lock_state(const DriveFile& lock) {
  return lock.id + '\n' + lock.head_revision_id.value_or(lock.modified_time.value_or(""));
}

bool names_content(const DriveFile& file, std::string_view content) {
  return file.md5_checksum && *file.md5_checksum == drive_md5_of(content);
}

// Writes the content over the lock only while it is still at that revision: CONFLICT_ERROR when
// it was written since, NOT_FOUND when it is gone. A lock the service gave no revision can only
// be written as it is.
Result<DriveFile> overwrite_lock(const GoogleDriveConfig& config, std::string_view token, const std::string& id,
                                 const std::string& revision, std::string_view content) {
  const std::optional<std::string> expected = revision.empty() ? std::nullopt : std::optional<std::string>(revision);
  return update_drive_file_content(config, token, id, content, expected);
}

// Keeps a token among the live ones while a pass tries for its lock, so that no other pass of
// this program takes the candidate for a dead one meanwhile.
class LiveWhileTrying {
 public:
  LiveWhileTrying(const PushLockSettings& settings, std::string token) : settings_(settings), token_(std::move(token)) {
    settings_.live->add(token_);
  }
  LiveWhileTrying(const LiveWhileTrying&) = delete;
  LiveWhileTrying& operator=(const LiveWhileTrying&) = delete;
  ~LiveWhileTrying() {
    if (!kept_) settings_.live->remove(token_);
  }
  void keep() { kept_ = true; }

 private:
  const PushLockSettings& settings_;
  std::string token_;
  bool kept_ = false;
};

}  // namespace

Result<DrivePushLock> DrivePushLock::acquire(const GoogleDriveConfig& config, std::string_view token,
                                             std::string_view project_key, const std::string& folder) {
  const PushLockSettings& settings = config.push_lock;
  PushLockOwner owner = new_push_lock_owner(settings);
  std::string content = push_lock_content(owner);
  LiveWhileTrying trying(settings, owner.token);
  PushLockVerdict verdict;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto mine = MQ_TRY(create_drive_file_with_content(config, token, kPushLockFileName, folder, content));
    // From the folder's listing: the name search may leave out a lock created a moment ago, this
    // pass's own (it would take itself for outrun) or another pass's (both would write at once).
    auto holder = find_listed_drive_file(config, token, folder, kPushLockFileName);
    if (holder && *holder && (*holder)->id == mine.id) {
      trying.keep();
      return DrivePushLock(config, token, project_key, std::move(mine), std::move(owner), std::move(content));
    }
    (void)delete_drive_file(config, token, mine.id);
    if (!holder) return fail(std::move(holder).error());
    if (!*holder) continue;  // released meanwhile
    const DriveFile& held = **holder;
    // Judged by the bytes of the revision listed: a download one revision behind would show an
    // owner the lock no longer has, and the take-over below is checked against that revision.
    auto held_content = download_drive_revision(config, token, held);
    if (!held_content && held_content.error().code == ErrorCode::NotFound) continue;
    if (!held_content) return fail(std::move(held_content).error());
    verdict = judge_push_lock(settings, PushLockLook{read_push_lock_owner(*held_content), last_written(held),
                                                     last_written(mine), lock_state(held)});
    if (!verdict.take) break;
    // Only the lock as it was judged is taken over: a holder that renewed it meanwhile still
    // works under it, and is judged again.
    auto taken = overwrite_lock(config, token, held.id, held.head_revision_id.value_or(""), content);
    if (taken) {
      trying.keep();
      return DrivePushLock(config, token, project_key, std::move(*taken), std::move(owner), std::move(content));
    }
    if (taken.error().code != ErrorCode::ConflictError && taken.error().code != ErrorCode::NotFound) {
      return fail(std::move(taken).error());
    }
  }
  return fail(push_lock_held_error(project_key, verdict));
}

DrivePushLock::DrivePushLock(const GoogleDriveConfig& config, std::string_view token, std::string_view project_key,
                             DriveFile file, PushLockOwner owner, std::string content)
    : config_(config),
      token_(token),
      project_key_(project_key),
      id_(std::move(file.id)),
      revision_(file.head_revision_id.value_or("")),
      owner_(std::move(owner)),
      content_(std::move(content)),
      renewed_at_(std::chrono::steady_clock::now()) {
  config_.push_lock.live->add(owner_.token);
}

DrivePushLock::DrivePushLock(DrivePushLock&& other) noexcept
    : config_(other.config_),
      token_(std::move(other.token_)),
      project_key_(std::move(other.project_key_)),
      id_(std::move(other.id_)),
      revision_(std::move(other.revision_)),
      owner_(std::move(other.owner_)),
      content_(std::move(other.content_)),
      renewed_at_(other.renewed_at_),
      released_(std::exchange(other.released_, true)) {}

VoidResult DrivePushLock::renew_if_due() {
  if (std::chrono::steady_clock::now() - renewed_at_ < config_.push_lock.renew_every()) return {};
  return renew();
}

VoidResult DrivePushLock::renew() {
  auto written = overwrite_lock(config_, token_, id_, revision_, content_);
  if (written) {
    revision_ = written->head_revision_id.value_or("");
    renewed_at_ = std::chrono::steady_clock::now();
    return {};
  }
  const ErrorCode code = written.error().code;
  if (code == ErrorCode::ConflictError || code == ErrorCode::NotFound) return fail(push_lock_lost_error(project_key_));
  if (!is_in_doubt(written.error())) return fail(std::move(written).error());
  // The renewal may have landed: the lock tells, by its bytes (a take-over writes another
  // owner) and its revision.
  auto now = get_drive_file_metadata(config_, token_, id_);
  if (!now) return fail(std::move(written).error());
  if (!names_content(*now, content_)) return fail(push_lock_lost_error(project_key_));
  const std::string revision = now->head_revision_id.value_or("");
  if (revision != revision_) renewed_at_ = std::chrono::steady_clock::now();
  revision_ = revision;
  return {};
}

bool DrivePushLock::still_mine() {
  auto now = get_drive_file_metadata(config_, token_, id_);
  return now && now->head_revision_id.value_or("") == revision_ && names_content(*now, content_);
}

void DrivePushLock::release() {
  if (released_) return;
  released_ = true;
  config_.push_lock.live->remove(owner_.token);
  // A pass that went quiet for long (a machine that slept mid-push) may have lost the lock to
  // another pass since: only its own revision of the lock is removed.
  if (std::chrono::steady_clock::now() - renewed_at_ >= config_.push_lock.idle / 2 && !still_mine()) return;
  (void)delete_drive_file(config_, token_, id_);
}

void DrivePushLock::abandon() {
  if (released_) return;
  released_ = true;
  config_.push_lock.live->leave_in_doubt(owner_.token);
}

void DrivePushLock::forget() {
  if (released_) return;
  released_ = true;
  config_.push_lock.live->remove(owner_.token);
}

void clear_own_dead_drive_lock(const GoogleDriveConfig& config, std::string_view token, const DriveFile& lock) {
  if (!lock.head_revision_id) return;
  const auto content = download_drive_revision(config, token, lock);
  if (!content) return;
  const auto owner = read_push_lock_owner(*content);
  if (!owner || !is_own_dead_lock(config.push_lock, *owner)) return;
  // Overwritten first, as it was judged, by a lock of no live pass: a pass that took it over
  // meanwhile keeps it, and nobody takes this one for a live lock before it is gone.
  const std::string tombstone = push_lock_content(new_push_lock_owner(config.push_lock));
  if (!overwrite_lock(config, token, lock.id, *lock.head_revision_id, tombstone)) return;
  (void)delete_drive_file(config, token, lock.id);
}

}  // namespace mq::provider::google_drive
