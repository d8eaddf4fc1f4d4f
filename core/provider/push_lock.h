#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/model/result.h"
#include "core/util/time_format.h"

namespace mq::provider {

// The push passes of this process that hold a lock right now, by their token. A lock that names
// this device but none of these tokens was left by a pass that no longer runs (the program was
// killed or the pass died midway), so this device may take it back at once.
class LivePushLocks {
 public:
  void add(const std::string& token);
  void remove(const std::string& token);
  [[nodiscard]] bool contains(const std::string& token) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> tokens_;
};

// How the hosted stores' push locks are named and judged. A holder renews its lock while it
// works; another device may take a lock that has gone this long without renewal, judged by the
// store's own clock. Copies share the set of live locks.
struct PushLockSettings {
  // Long enough to ride out a slow request, short enough that a killed pass does not block
  // every device for long.
  static constexpr std::chrono::seconds kDefaultIdle{90};

  std::string device_id;  // this machine's id; empty: the store cannot tell its own locks
  std::chrono::milliseconds idle = kDefaultIdle;
  std::shared_ptr<LivePushLocks> live = std::make_shared<LivePushLocks>();

  // How often a holder renews: a few times per idle time, so one slow request never lets the
  // lock lapse.
  [[nodiscard]] std::chrono::milliseconds renew_every() const { return idle / 4; }
};

// Who wrote a lock: the device and the pass (a random token per pass).
struct PushLockOwner {
  std::string device_id;
  std::string token;
  bool operator==(const PushLockOwner&) const = default;
};

// A new owner for one pass of this device.
[[nodiscard]] PushLockOwner new_push_lock_owner(const PushLockSettings& settings);
// The lock file's content, and the owner read back from it (none for any other content, such
// as the lock of an older version of this program).
[[nodiscard]] std::string push_lock_content(const PushLockOwner& owner);
[[nodiscard]] std::optional<PushLockOwner> read_push_lock_owner(std::string_view content);

// What a device may do with a lock that another pass holds.
struct PushLockVerdict {
  bool take = false;
  // When it may not: the time until the lock frees if its holder stops renewing; none when the
  // store gave no time to judge by.
  std::optional<std::chrono::seconds> frees_in;
};

// Judges a lock held by another pass. Only the store's clock counts: `renewed` is the store's
// time of the lock's last write and `store_now` the store's time of a fresh answer. This
// device's own lock whose pass no longer runs is taken at once.
[[nodiscard]] PushLockVerdict judge_push_lock(const PushLockSettings& settings,
                                              const std::optional<PushLockOwner>& holder,
                                              const std::optional<util::Timestamp>& renewed,
                                              const std::optional<util::Timestamp>& store_now);

// STALE_REMOTE_ERROR for a push refused by another device's lock, saying when it frees.
[[nodiscard]] AppError push_lock_held_error(std::string_view project_key, const PushLockVerdict& verdict);
// STALE_REMOTE_ERROR for a holder whose lock was taken over while it worked.
[[nodiscard]] AppError push_lock_lost_error(std::string_view project_key);

// The time of an HTTP "Date" header ("Sun, 06 Nov 1994 08:49:37 GMT"); none for any other form.
[[nodiscard]] std::optional<util::Timestamp> parse_http_date(std::string_view value);

}  // namespace mq::provider
