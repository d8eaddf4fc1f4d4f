#include "core/storage/repository/device_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mq::storage {
namespace {

using model::Device;
using namespace std::chrono_literals;

constexpr std::string_view kDeviceId = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

TEST(DeviceRecord, NewLocalIsLinuxWithEqualTimes) {
  const auto device = Device::new_local(kDeviceId, "Local Device", "0.1.17");
  EXPECT_EQ(device.os_type, "linux");
  EXPECT_EQ(device.created_at, device.last_active_at);
}

TEST(DeviceRecord, ValidateNamesTheFirstBadField) {
  struct Case {
    void (*tamper)(Device&);
    std::string message;
  };
  const Case cases[] = {
      {[](Device& d) { d.id = "pc-1"; }, "Device ID 'pc-1' is not a valid UUID"},
      {[](Device& d) { d.id = ' '; }, "Device ID cannot be empty"},
      {[](Device& d) {
         d.device_name = "  ";
         d.os_type = "";
       },
       "Device name cannot be empty"},
      {[](Device& d) { d.os_type = '\t'; }, "OS type cannot be empty"},
      {[](Device& d) { d.app_version = ""; }, "App version cannot be empty"},
  };
  for (const auto& c : cases) {
    auto device = Device::new_local(kDeviceId, "Local Device", "0.1.17");
    c.tamper(device);
    EXPECT_ERROR(device.validate(), ErrorCode::ValidationError, c.message);
  }
}

TEST(DeviceRepositoryTest, UpsertKeepsCreationTimeAndListsMostRecentFirst) {
  testing::TestDatabase fixture;
  auto& db = fixture.db();
  auto device = Device::new_local(kDeviceId, "Local Device", "0.1.17");
  ASSERT_OK(DeviceRepository::upsert(db, device));

  auto changed = device;
  changed.device_name = "Desk";
  changed.os_type = "macos";
  changed.app_version = "0.2.0";
  changed.created_at = device.created_at + 1h;
  changed.last_active_at = device.last_active_at + 2h;
  ASSERT_OK(DeviceRepository::upsert(db, changed));

  auto stored = ASSERT_OK(DeviceRepository::find_by_id(db, kDeviceId));
  ASSERT_TRUE(stored.has_value());
  auto expected = changed;
  expected.created_at = device.created_at;
  EXPECT_EQ(*stored, expected);

  auto other = Device::new_local("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", "Laptop", "0.1.17");
  other.last_active_at = device.last_active_at + 1h;
  ASSERT_OK(DeviceRepository::upsert(db, other));
  const auto devices = ASSERT_OK(DeviceRepository::list_all(db));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, kDeviceId);
  EXPECT_EQ(ASSERT_OK(DeviceRepository::find_by_id(db, "ffffffff-ffff-4fff-8fff-ffffffffffff")), std::nullopt);
}

TEST(DeviceRepositoryTest, RefusedDeviceIsNotWritten) {
  testing::TestDatabase fixture;
  EXPECT_ERROR(DeviceRepository::upsert(fixture.db(), Device::new_local(kDeviceId, " ", "0.1.17")),
               ErrorCode::ValidationError, "Device name cannot be empty");
  EXPECT_EQ(fixture.query_text("SELECT count(*) FROM devices"), "0");
}

}  // namespace
}  // namespace mq::storage
