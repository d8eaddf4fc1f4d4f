#include "core/util/file_ops.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mq::util {
namespace {

namespace fs = std::filesystem;

// The probe behind whether a folder holds names that differ only in letter case as one entry.
// This machine's file systems keep such names apart (a folder that folds them cannot be made
// here without privileges); the probe leaves nothing behind, and where it cannot probe it gives
// the careful answer.
TEST(FileOpsTest, TheLetterCaseProbeLeavesNothingAndIsCarefulWhereItCannotProbe) {
  testing::TempDir dir;
  EXPECT_FALSE(system_file_ops().folds_name_case(dir.path(), ".tmp"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(system_file_ops().folds_name_case(dir.path() / "missing", ".tmp"));
}

}  // namespace
}  // namespace mq::util
