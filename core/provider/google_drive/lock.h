#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/provider/client_config.h"
#include "core/provider/google_drive/records.h"
#include "core/provider/push_lock.h"
#include "core/result.h"

namespace mq::provider::google_drive {

// A folder's push lock: a "manifest.json.lock" file beside the manifest that names its owner
// from the moment it is created (one multipart request). Of several, the one created first
// holds. Every write of it (a renewal, a take-over) is conditioned on the revision its writer
// last knew, so two passes never both believe they hold it: a holder whose lock was taken over
// learns so at its next renewal and stops. A lock that went unrenewed for the idle time, or
// that is this device's own dead lock, is taken over as it was judged (a lock renewed since is
// judged again), judged by the service's times alone: the holder's last write against the
// creation of this pass's own candidate, written just before.
class DrivePushLock {
 public:
  // Refuses with STALE_REMOTE_ERROR, saying when the lock frees, when another pass holds it.
  [[nodiscard]] static Result<DrivePushLock> acquire(const GoogleDriveConfig& config, std::string_view token,
                                                     std::string_view project_key, const std::string& folder);

  DrivePushLock(DrivePushLock&& other) noexcept;
  DrivePushLock& operator=(DrivePushLock&&) = delete;
  ~DrivePushLock() { release(); }

  // Before each write: renews the lock when it is due, and stops the push when another pass took
  // the lock over meanwhile (this one went quiet for longer than the idle time).
  [[nodiscard]] VoidResult renew_if_due();
  // Best effort: removes the lock, unless it was taken over since. A lock that stays behind is
  // taken over once it is idle, at once by this program's next pass.
  void release();
  // For a pass whose last write is in doubt: the lock stays until it expires, since that write
  // may still land, and this program too waits the idle time before it takes it back.
  void abandon();
  // For a lock that went with its folder: nothing is left to remove.
  void forget();

 private:
  DrivePushLock(const GoogleDriveConfig& config, std::string_view token, std::string_view project_key, DriveFile file,
                PushLockOwner owner, std::string content);

  [[nodiscard]] VoidResult renew();
  [[nodiscard]] bool still_mine();

  const GoogleDriveConfig& config_;
  std::string token_;
  std::string project_key_;
  std::string id_;
  std::string revision_;  // the lock's head revision as this pass last wrote it
  PushLockOwner owner_;
  std::string content_;
  std::chrono::steady_clock::time_point renewed_at_;
  bool released_ = false;
};

// Removes the folder's lock (as a search found it) when it is this device's own dead lock: a
// device clears what its killed pass left behind whether or not it pushes. Only the lock as it
// was judged goes; one renewed or taken over since stays. Best effort.
void clear_own_dead_drive_lock(const GoogleDriveConfig& config, std::string_view token, const DriveFile& lock);

}  // namespace mq::provider::google_drive
