#include "core/domain/file_stamp.h"

#include "core/domain/synced_file.h"
#include "core/util/content_hash.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

class StampedHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "notes");
    fs::create_directories(outside_);
  }
  testing::TempDir dir_;
  fs::path root_ = dir_.path() / "project";
  fs::path outside_ = dir_.path() / "outside";
};

// A hash comes with the stamp of the very file it was read from, whichever way the file is
// reached: from the root each time, or through the folder held since the file before.
TEST_F(StampedHashTest, AHashComesOnlyWithTheStampOfThePlainFileItWasReadFrom) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string> content;  // none: no hash
  };
  const std::vector<Case> cases = {
      {"a plain file", [&] { std::ofstream(root_ / "notes/a.md") << "mine"; }, "mine"},
      {"missing", [] {}, std::nullopt},
      {"a link",
       [&] {
         std::ofstream(outside_ / "a.md") << "outside";
         fs::create_symlink(outside_ / "a.md", root_ / "notes/a.md");
       },
       std::nullopt},
      {"a folder", [&] { fs::create_directories(root_ / "notes/a.md"); }, std::nullopt},
      {"larger than a synchronised file",
       [&] { std::ofstream(root_ / "notes/a.md") << std::string(kSyncedFileMaxBytes + 1, 'x'); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "notes");
    fs::create_directories(root_ / "notes");
    std::ofstream(root_ / "notes/before.md") << "before";
    ProbeFolders looks(root_);
    (void)stamped_local_hash(looks, "notes/before.md");
    c.arrange();
    for (const auto& stamped : {stamped_local_hash(root_, "notes/a.md"), stamped_local_hash(looks, "notes/a.md")}) {
      ASSERT_EQ(stamped.hash.has_value(), c.content.has_value());
      if (!c.content) continue;
      EXPECT_EQ(*stamped.hash, util::compute_content_hash(*c.content));
      EXPECT_EQ(stamped.stamp, regular_file_stamp(root_ / "notes/a.md"));
    }
  }
}

// The folder held since the file before was moved away and another put in its place: what
// the held folder still holds is not what the path names, so no hash describes the path.
TEST_F(StampedHashTest, AFolderReplacedAfterItWasHeldGivesNoHashForThePath) {
  std::ofstream(root_ / "notes/before.md") << "before";
  std::ofstream(root_ / "notes/a.md") << "old";
  ProbeFolders looks(root_);
  ASSERT_TRUE(stamped_local_hash(looks, "notes/before.md").hash);
  fs::rename(root_ / "notes", outside_ / "notes");
  fs::create_directories(root_ / "notes");
  std::ofstream(root_ / "notes/a.md") << "new";

  EXPECT_FALSE(stamped_local_hash(looks, "notes/a.md").hash);
  EXPECT_EQ(stamped_local_hash(root_, "notes/a.md").hash, util::compute_content_hash("new"));
}

}  // namespace
}  // namespace mq::domain
