#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/util/running_process.h"
#include "core/util/time_format.h"

namespace mq::provider {

// The push passes of this program that hold a lock right now, by their token, and what it
// remembers of the locks it met. A program is one set of these (one container), with a random
// id of its own: two programs of one device (the app and the headless runner, a restored data
// folder, a cloned machine) share the device id but never this set.
class LivePushLocks {
 public:
  LivePushLocks();

  [[nodiscard]] const std::string& instance() const { return instance_; }

  void add(const std::string& token);
  void remove(const std::string& token);
  [[nodiscard]] bool contains(const std::string& token) const;

  // A pass that ended with a write in doubt leaves its lock to expire: the write may still land,
  // so not even this program takes that lock back before it went unrenewed for the idle time.
  // The token stops being live and is marked in doubt at once, so no pass sees it dead between.
  void leave_in_doubt(const std::string& token);
  [[nodiscard]] bool in_doubt(const std::string& token) const;

  // The store's time at which this program first saw that state of a lock (its file and
  // revision), recorded now when it never saw it before.
  [[nodiscard]] util::Timestamp first_seen(const std::string& lock_state, util::Timestamp store_now);

 private:
  // Enough for every lock a program meets at once; the oldest marks go first.
  static constexpr size_t kMaxRemembered = 256;

  std::string instance_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> tokens_;
  std::deque<std::string> doubtful_;
  std::deque<std::pair<std::string, util::Timestamp>> sightings_;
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

// The program that wrote a lock: its process on its machine, and its set of live locks.
struct PushLockProgram {
  util::ProcessIdentity process;
  std::string instance;
  bool operator==(const PushLockProgram&) const = default;
};

// Who wrote a lock: the device and the pass (a random token per pass), and the program the pass
// ran in (none in a lock of an older version of this program).
struct PushLockOwner {
  std::string device_id;
  std::string token;
  std::optional<PushLockProgram> program{};
  bool operator==(const PushLockOwner&) const = default;
};

// A new owner for one pass of this program.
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

// One look at a lock another pass holds. Only the store's clock counts: `renewed` is the
// store's time of the lock's last write and `store_now` the store's time of a fresh answer.
// `state` names that write of the lock (its file and revision): a renewal names another.
struct PushLockLook {
  std::optional<PushLockOwner> holder;
  std::optional<util::Timestamp> renewed;
  std::optional<util::Timestamp> store_now;
  std::string state;
};

// Whether the lock is this device's and its pass provably no longer runs: a pass of this program
// that ended without a write in doubt, or a pass of a program on this machine that has stopped.
// Any other pass of this device (another program, another machine, a lock of an older version)
// may still be working under it.
[[nodiscard]] bool is_own_dead_lock(const PushLockSettings& settings, const PushLockOwner& holder);

// Judges a lock held by another pass: this device's own dead lock is taken at once; any other
// is taken once it went unrenewed for the idle time. A lock "renewed" later than the store's own
// clock says counts from the store's time at which this program first saw it so.
[[nodiscard]] PushLockVerdict judge_push_lock(const PushLockSettings& settings, const PushLockLook& look);

// STALE_REMOTE_ERROR for a push refused by another device's lock, saying when it frees.
[[nodiscard]] AppError push_lock_held_error(std::string_view project_key, const PushLockVerdict& verdict);
// STALE_REMOTE_ERROR for a holder whose lock was taken over while it worked.
[[nodiscard]] AppError push_lock_lost_error(std::string_view project_key);

// The time of an HTTP "Date" header ("Sun, 06 Nov 1994 08:49:37 GMT"); none for any other form.
[[nodiscard]] std::optional<util::Timestamp> parse_http_date(std::string_view value);

}  // namespace mq::provider
