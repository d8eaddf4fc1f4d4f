#include "desktop/app/data_folder_lock.h"

#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mq::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, OneHolderAtATimeAndFreedWhenDropped) {
  testing::TempDir scratch;
  const fs::path folder = scratch.path();
  {
    auto first = lock_data_folder(folder);
    ASSERT_TRUE(first.has_value()) << first.error().to_text();
    EXPECT_ERROR(lock_data_folder(folder), ErrorCode::ConfigError,
                 "Marrowquill is already running on the data folder '" + folder.string() +
                     "'; quit it (or wait for the command that uses it to end) and try again");
  }
  EXPECT_TRUE(lock_data_folder(folder).has_value());
  EXPECT_TRUE(fs::is_regular_file(folder / kDataFolderLockFileName));
}

// A link in the lock file's place is refused, never followed.
TEST(DataFolderLock, SomethingElseInTheLockFilesPlaceIsRefused) {
  testing::TempDir scratch;
  const fs::path folder = scratch.path();
  fs::create_symlink(folder / "elsewhere", folder / kDataFolderLockFileName);
  const auto refused = lock_data_folder(folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::ConfigError);
  EXPECT_EQ(refused.error().message, "Could not lock the data folder '" + folder.string() + "'");
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace mq::desktop
