#include "core/service/projects/project_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/result_assertions.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using testing::SharedStore;
using testing::TwoDeviceHarness;

// Both devices hold AGENTS.md and CLAUDE.md in sync; B's project is then relinked to another
// folder.
class RelinkedFolderSync : public ::testing::Test {
 protected:
  void SetUp() override { harness_.start_with(synced_); }

  void relink_b(const fs::path& folder) {
    ASSERT_OK(ProjectService::relink_project(b_.core(), b_.project_id, folder.string()));
    b_.folder = folder;
  }

  const Files synced_{{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}};
  TwoDeviceHarness harness_{SharedStore::InMemory};
  testing::Device& a_ = harness_.a();
  testing::Device& b_ = harness_.b();
};

// Another checkout, lacking a file or holding an older copy of it: neither is news from the user.
// The store keeps the newest copies, a missing file is fetched again, and an older one stays here
// for the user to choose between the two. Fault: the bases of the old folder stayed, so the pass
// deleted CLAUDE.md from the store and then from A (whose hand-written copy was nowhere after
// that), or sent the older AGENTS.md over the newer one.
TEST(RelinkedCheckout, AFileTheNewFolderLacksOrHoldsOlderIsNeverSentOverTheStore) {
  const Files synced{{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}};
  const struct {
    const char* name;
    Files clone;
    Files b_after;
  } cases[] = {
      {"lacks a file", {{"AGENTS.md", "agents\n"}}, synced},
      {"holds an older copy",
       {{"AGENTS.md", "agents, an older copy\n"}, {"CLAUDE.md", "claude\n"}},
       {{"AGENTS.md", "agents, an older copy\n"}, {"CLAUDE.md", "claude\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDeviceHarness harness(SharedStore::InMemory);
    harness.start_with(synced);
    testing::Device& b = harness.b();
    const fs::path clone = b.folder.parent_path() / "b-clone";
    fs::create_directories(clone);
    ASSERT_OK(ProjectService::relink_project(b.core(), b.project_id, clone.string()));
    b.folder = clone;
    for (const auto& [path, bytes] : c.clone) b.write(path, bytes);

    // A copy to choose between halts the pass; either way nothing is sent.
    (void)harness.sync(b);
    EXPECT_EQ(harness.remote_files(), synced);
    EXPECT_EQ(b.listing(), c.b_after);
    ASSERT_OK(harness.sync(harness.a()));
    EXPECT_EQ(harness.a().listing(), synced);
  }
}

// The folder moved whole: its files stand as synchronised, so they keep their bases, and what
// the user does there afterwards is carried as any edit or deletion is.
TEST_F(RelinkedFolderSync, AFolderMovedWholeKeepsItsBases) {
  const fs::path moved = b_.folder.parent_path() / "b-moved";
  fs::rename(b_.folder, moved);
  relink_b(moved);
  b_.write("AGENTS.md", "agents, edited after the move\n");
  b_.remove("CLAUDE.md");

  ASSERT_OK(harness_.sync(b_));
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", "agents, edited after the move\n"}}));
  ASSERT_OK(harness_.sync(a_));
  EXPECT_EQ(a_.listing(), (Files{{"AGENTS.md", "agents, edited after the move\n"}}));
}

}  // namespace
}  // namespace mq::service
