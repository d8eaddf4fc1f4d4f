/*
 * Checks how a push lock is read and when another owner may take it over. Times and owners are
 * first read from text, where malformed input has to give nullopt. The judging tests then pass
 * judge_push_lock a look at the lock, made of its holder, its written time, the store's present
 * time and a name for its state, and compare whether to take it and how long until it frees. In
 * these rows a lock frees 90 seconds after its last renewal, or at once when its owner is known to
 * be gone.
 */
#include "core/provider/push_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mq::provider {
namespace {

using namespace std::chrono_literals;

util::Timestamp lock_time(std::string_view text) {
  return util::parse_rfc3339(text).value();
}

TEST(PushLockTest, TheServicesDateHeaderReadsOnlyInItsOneForm) {
  EXPECT_EQ(parse_http_date("Wed, 16 Dec 2026 20:08:59 GMT"), lock_time("2026-12-16T20:08:59Z"));
  EXPECT_EQ(parse_http_date("Sun, 29 Feb 2032 00:00:00 GMT"), lock_time("2032-02-29T00:00:00Z"));
  // Each text breaks one part of the form: the zone, a day February lacks, the month's name, hour
  // 24, the older dashed layout, or a letter in the seconds. 29 February 2032 above is accepted
  // because 2032 is a leap year.
  for (const char* refused :
       {"", "Wed, 16 Dec 2026 20:08:59 UTC", "Wed, 31 Feb 2026 20:08:59 GMT", "Wed, 16 Dek 2026 20:08:59 GMT",
        "Wed, 16 Dec 2026 24:08:59 GMT", "Wednesday, 16-Dec-26 20:08:59 GMT", "Wed, 16 Dec 2026 20:08:5x GMT"}) {
    EXPECT_EQ(parse_http_date(refused), std::nullopt) << refused;
  }
}

TEST(PushLockTest, AnOwnerIsReadBackOnlyFromALockThisProgramWrote) {
  PushLockSettings settings;
  settings.device_id = "device-1";
  // Older versions of this program wrote no program; both forms read back as they were written.
  for (const auto& owner : {PushLockOwner{"device-1", "token-1", std::nullopt}, new_push_lock_owner(settings)}) {
    EXPECT_EQ(read_push_lock_owner(push_lock_content(owner)), owner);
  }
  // A program entry that cannot be read costs only itself; the device and token are still
  // returned.
  EXPECT_EQ(read_push_lock_owner(R"({"deviceId":"d","token":"t","program":{"pid":"7"}})"),
            (PushLockOwner{"d", "t", std::nullopt}));
  for (const char* other :
       {"", R"({"acquiredAt":"2026-01-01T00:00:00Z"})", "[]", R"({"deviceId":1,"token":"t"})", "not json"}) {
    EXPECT_EQ(read_push_lock_owner(other), std::nullopt) << other;
  }
}

// A process of this machine that has exited: its id, no longer running.
util::ProcessIdentity exited_process() {
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing buffers copied from the test
  // process, which could repeat its output.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been waited for, so its id no longer belongs even to a zombie. Carrying this
  // machine's boot id lets the judge compare that id with the processes running here.
  return util::ProcessIdentity{util::this_process().boot_id, child, 0};
}

TEST(PushLockTest, ALockIsTakenWhenItsOwnerIsProvablyGoneOrItWentUnrenewed) {
  PushLockSettings settings;
  settings.device_id = "mine";
  // One token belongs to a pass that still runs, the other to a pass whose last write may yet take
  // effect. "gone" is registered as neither, so a lock of this very program with that token can be
  // taken at once.
  settings.live->add("running");
  settings.live->leave_in_doubt("in doubt");
  const auto written = lock_time("2026-01-01T00:00:00Z");
  const PushLockProgram this_program{util::this_process(), settings.live->instance()};
  const PushLockProgram other_program{util::this_process(), "another program of this device"};
  const PushLockProgram exited_program{exited_process(), "a program that was killed"};
  // Differs from other_program only in its boot id. A process id from another machine proves
  // nothing here, so such a lock has to wait out its time.
  PushLockProgram elsewhere = other_program;
  elsewhere.process.boot_id = "another machine";
  struct Row {
    const char* name;
    std::optional<PushLockOwner> holder;
    std::optional<util::Timestamp> now;
    bool take;
    std::optional<std::chrono::seconds> frees_in;
  };
  // The wait is 90 s less the lock's age: at 30 s old, 60 s remain; at 1 s, 89 s; at 90 s it can
  // be taken. A clock one second behind the lock gives 90 s, not 91. Without a present time the
  // lock is neither taken nor given a time to free.
  const Row rows[] = {
      {"another device, just renewed", PushLockOwner{"theirs", "t", other_program}, written + 30s, false, 60s},
      {"another device, idle", PushLockOwner{"theirs", "t", other_program}, written + 90s, true, std::nullopt},
      {"an answer a little before the lock's time", PushLockOwner{"theirs", "t"}, written - 1s, false, 90s},
      {"this program, a pass that is gone", PushLockOwner{"mine", "gone", this_program}, written, true, std::nullopt},
      {"this program, a pass that still runs", PushLockOwner{"mine", "running", this_program}, written + 1s, false,
       89s},
      {"this program, a pass whose last write is in doubt", PushLockOwner{"mine", "in doubt", this_program},
       written + 1s, false, 89s},
      {"this device, another program that runs", PushLockOwner{"mine", "gone", other_program}, written + 1s, false,
       89s},
      {"this device, a program that was killed", PushLockOwner{"mine", "t", exited_program}, written, true,
       std::nullopt},
      {"this device, a program on another machine", PushLockOwner{"mine", "t", elsewhere}, written + 1s, false, 89s},
      {"this device, an older version's lock", PushLockOwner{"mine", "gone"}, written + 1s, false, 89s},
      {"no owner named", std::nullopt, written + 100s, true, std::nullopt},
      {"no time to judge by", PushLockOwner{"theirs", "t"}, std::nullopt, false, std::nullopt},
  };
  for (const auto& row : rows) {
    // The row's name also serves as the lock's state, so nothing remembered about one row's state
    // can carry over to the next.
    const auto verdict = judge_push_lock(settings, PushLockLook{row.holder, written, row.now, row.name});
    EXPECT_EQ(verdict.take, row.take) << row.name;
    EXPECT_EQ(verdict.frees_in, row.frees_in) << row.name;
  }
}

// A lock whose time lies ahead of the store's clock counts from when this program first saw it
// so, not as just renewed for ever; a renewal is a new state and counts anew.
TEST(PushLockTest, ALockRenewedLaterThanTheStoresClockCountsFromTheStoresClock) {
  // One settings object serves all the looks, because the time at which a state was first seen has
  // to last from one call to the next.
  PushLockSettings settings;
  settings.device_id = "mine";
  const PushLockOwner holder{"theirs", "t"};
  const auto seen = lock_time("2026-01-01T00:00:00Z");
  const auto ahead = lock_time("2100-01-01T00:00:00Z");
  struct Look {
    const char* state;
    std::chrono::seconds after;
    bool take;
    std::optional<std::chrono::seconds> frees_in;
  };
  // The order matters. "lock@1" is first seen at 0 s, so 30 s remain at 60 s and it is free at 90
  // s. "lock@2" starts again at 100 s and is free at 190 s, although the lock's own time stays in
  // the future throughout.
  const Look looks[] = {
      {"lock@1", 0s, false, 90s},   {"lock@1", 60s, false, 30s},          {"lock@1", 90s, true, std::nullopt},
      {"lock@2", 100s, false, 90s}, {"lock@2", 190s, true, std::nullopt},
  };
  for (const auto& look : looks) {
    const auto verdict = judge_push_lock(settings, PushLockLook{holder, ahead, seen + look.after, look.state});
    EXPECT_EQ(verdict.take, look.take) << look.state << " after " << look.after.count() << " s";
    EXPECT_EQ(verdict.frees_in, look.frees_in) << look.state << " after " << look.after.count() << " s";
  }
}

}  // namespace
}  // namespace mq::provider
