#include "core/util/file_ops.h"

#include "support/exfat_mount.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mq::util {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The probe behind whether a folder holds names that differ only in letter case as one entry.
// This machine's own file systems keep such names apart; the probe leaves nothing behind, and
// where it cannot probe it gives the careful answer.
TEST(FileOpsTest, TheLetterCaseProbeLeavesNothingAndIsCarefulWhereItCannotProbe) {
  testing::TempDir dir;
  EXPECT_FALSE(system_file_ops().folds_name_case(dir.path(), ".tmp"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(system_file_ops().folds_name_case(dir.path() / "missing", ".tmp"));
}

// Where renameat2 takes no flags but links can be made (older NFS and CIFS): the move by a
// second name never replaces what took the target, and leaves one name behind.
TEST(FileOpsTest, AMoveWithoutRenameFlagsByALinkNeverReplaces) {
  testing::TempDir dir;
  const fs::path& folder = dir.path();
  put(folder / "staged", "new\n");
  put(folder / "taken", "user's\n");
  const auto refused = move_without_replacing(folder / "staged", folder / "taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read(folder / "taken"), "user's\n");
  ASSERT_TRUE(move_without_replacing(folder / "staged", folder / "free").has_value());
  EXPECT_FALSE(fs::exists(folder / "staged"));
  EXPECT_EQ(read(folder / "free"), "new\n");
  EXPECT_EQ(fs::hard_link_count(folder / "free"), 1u);
  const auto missing = move_without_replacing(folder / "staged", folder / "other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// A USB stick's exFAT through FUSE: the driver hands out an inode number per name looked up, so
// the probe asks the file system by name; and renameat2 takes no flags there, so a move that
// must not replace anything falls back to one that keeps that promise.
class FileOpsOnExfat : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mounted = testing::ExfatMount::mount();
    if (!mounted) GTEST_SKIP() << mounted.error();
    stick_ = std::move(*mounted);
  }

  std::unique_ptr<testing::ExfatMount> stick_;
};

TEST_F(FileOpsOnExfat, TheLetterCaseProbeSeesTheFolding) {
  EXPECT_TRUE(system_file_ops().folds_name_case(stick_->path(), ".tmp"));
  EXPECT_TRUE(fs::is_empty(stick_->path()));
}

// A flush of the whole file system never reaches a FUSE driver: there, files written together
// flush one by one.
TEST_F(FileOpsOnExfat, ManyFilesWrittenTogetherFlushOneByOne) {
  testing::TempDir local;
  EXPECT_TRUE(flush_as_batch(kOwnFlushFileLimit + 1, local.path()));
  EXPECT_FALSE(flush_as_batch(kOwnFlushFileLimit, local.path()));
  EXPECT_FALSE(flush_as_batch(kOwnFlushFileLimit + 1, stick_->path()));
}

TEST_F(FileOpsOnExfat, AMoveThatMustNotReplaceMovesOnlyToAFreeName) {
  const fs::path& folder = stick_->path();
  put(folder / "staged", "new\n");
  put(folder / "Review.mdc", "user's\n");
  // Taken, also under another spelling.
  for (const char* taken : {"Review.mdc", "review.mdc"}) {
    SCOPED_TRACE(taken);
    const auto moved = system_file_ops().rename_noreplace(folder / "staged", folder / taken);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), std::errc::file_exists);
    EXPECT_EQ(read(folder / "Review.mdc"), "user's\n");
    EXPECT_EQ(read(folder / "staged"), "new\n");
  }
  ASSERT_TRUE(system_file_ops().rename_noreplace(folder / "staged", folder / "style.mdc").has_value());
  EXPECT_FALSE(fs::exists(folder / "staged"));
  EXPECT_EQ(read(folder / "style.mdc"), "new\n");
  const auto missing = system_file_ops().rename_noreplace(folder / "staged", folder / "other.mdc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace mq::util
