#include "core/provider/push_lock.h"

#include <gtest/gtest.h>

namespace mq::provider {
namespace {

using namespace std::chrono_literals;

util::Timestamp lock_time(std::string_view text) {
  return util::parse_rfc3339(text).value();
}

TEST(PushLockTest, TheServicesDateHeaderReadsOnlyInItsOneForm) {
  EXPECT_EQ(parse_http_date("Wed, 16 Dec 2026 20:08:59 GMT"), lock_time("2026-12-16T20:08:59Z"));
  EXPECT_EQ(parse_http_date("Sun, 29 Feb 2032 00:00:00 GMT"), lock_time("2032-02-29T00:00:00Z"));
  for (const char* refused :
       {"", "Wed, 16 Dec 2026 20:08:59 UTC", "Wed, 31 Feb 2026 20:08:59 GMT", "Wed, 16 Dek 2026 20:08:59 GMT",
        "Wed, 16 Dec 2026 24:08:59 GMT", "Wednesday, 16-Dec-26 20:08:59 GMT", "Wed, 16 Dec 2026 20:08:5x GMT"}) {
    EXPECT_EQ(parse_http_date(refused), std::nullopt) << refused;
  }
}

TEST(PushLockTest, AnOwnerIsReadBackOnlyFromALockThisProgramWrote) {
  const PushLockOwner owner{"device-1", "token-1"};
  EXPECT_EQ(read_push_lock_owner(push_lock_content(owner)), owner);
  for (const char* other :
       {"", R"({"acquiredAt":"2026-01-01T00:00:00Z"})", "[]", R"({"deviceId":1,"token":"t"})", "not json"}) {
    EXPECT_EQ(read_push_lock_owner(other), std::nullopt) << other;
  }
}

TEST(PushLockTest, ALockIsTakenWhenItsOwnerIsGoneOrItWentUnrenewed) {
  PushLockSettings settings;
  settings.device_id = "mine";
  settings.live->add("running");
  const auto written = lock_time("2026-01-01T00:00:00Z");
  struct Row {
    const char* name;
    std::optional<PushLockOwner> holder;
    std::optional<util::Timestamp> now;
    bool take;
    std::optional<std::chrono::seconds> frees_in;
  };
  const Row rows[] = {
      {"another device, just renewed", PushLockOwner{"theirs", "t"}, written + 30s, false, 60s},
      {"another device, idle", PushLockOwner{"theirs", "t"}, written + 90s, true, std::nullopt},
      {"an answer a little before the lock's time", PushLockOwner{"theirs", "t"}, written - 1s, false, 90s},
      {"this device, a pass that is gone", PushLockOwner{"mine", "gone"}, written, true, std::nullopt},
      {"this device, a pass that still runs", PushLockOwner{"mine", "running"}, written + 1s, false, 89s},
      {"no owner named", std::nullopt, written + 100s, true, std::nullopt},
      {"no time to judge by", PushLockOwner{"theirs", "t"}, std::nullopt, false, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto verdict = judge_push_lock(settings, row.holder, written, row.now);
    EXPECT_EQ(verdict.take, row.take) << row.name;
    EXPECT_EQ(verdict.frees_in, row.frees_in) << row.name;
  }
}

}  // namespace
}  // namespace mq::provider
