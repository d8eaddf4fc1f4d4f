#include "core/domain/writer_leftovers.h"

#include "core/domain/file_writer.h"
#include "core/util/content_hash.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

// A project folder holding AGENTS.md and one leftover beside it, written at a fixed time.
class WriterLeftoverMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("AGENTS.md", "the file\n");
    dir_.write(".tmp_quill_Ab12Cd", "a save moved aside\n");
    fs::last_write_time(dir_.path() / ".tmp_quill_Ab12Cd", fs::file_time_type::clock::now() - std::chrono::hours(3));
    const auto found = find_writer_leftovers(dir_.path(), {""});
    ASSERT_EQ(found.size(), 1u);
    leftover_ = found.front();
  }

  [[nodiscard]] std::string first_copy_name() const { return conflict_copy_name("AGENTS.md", leftover_.written_at, 0); }

  testing::TempDir dir_;
  WriterLeftover leftover_;
};

TEST_F(WriterLeftoverMoves, ALeftoverIsFoundWithItsBytesHashAndTheTimeOfItsSave) {
  EXPECT_EQ(leftover_.relative_path, ".tmp_quill_Ab12Cd");
  EXPECT_EQ(leftover_.folder, "");
  EXPECT_EQ(leftover_.hash, util::compute_content_hash("a save moved aside\n"));
  EXPECT_FALSE(leftover_.holds_nothing);
  EXPECT_LT(leftover_.written_at, util::now_utc() - std::chrono::hours(2));
}

// A copy is never made over anything: a taken name is stepped past, and only the name the
// leftover then moves to is claimed.
TEST_F(WriterLeftoverMoves, TheCopyStepsPastATakenNameAndReplacesNothing) {
  dir_.write(first_copy_name(), "someone's copy\n");
  std::vector<std::string> claimed;
  const std::string copy =
      ASSERT_OK(keep_writer_leftover_as_copy(dir_.path(), leftover_, "AGENTS.md", [&](std::string_view name) {
        claimed.emplace_back(name);
        return VoidResult{};
      }));
  EXPECT_EQ(copy, conflict_copy_name("AGENTS.md", leftover_.written_at, 1));
  EXPECT_EQ(claimed, std::vector<std::string>{copy});
  EXPECT_EQ(dir_.read(copy), "a save moved aside\n");
  EXPECT_EQ(dir_.read(first_copy_name()), "someone's copy\n");
  EXPECT_FALSE(fs::exists(dir_.path() / ".tmp_quill_Ab12Cd"));
}

// What the copy is made of decides its folder: one at the project's top for a leftover below.
TEST(WriterLeftovers, ACopyOfAFileInAnotherFolderGoesThere) {
  testing::TempDir dir;
  dir.write(".claude/.tmp_quill_Cd34Ef", "typed\n");
  const auto found = find_writer_leftovers(dir.path(), {".claude"});
  ASSERT_EQ(found.size(), 1u);
  const std::string copy = ASSERT_OK(keep_writer_leftover_as_copy(dir.path(), found.front(), "recovered-save",
                                                                  [](std::string_view) { return VoidResult{}; }));
  EXPECT_EQ(copy.find('/'), std::string::npos) << copy;
  EXPECT_EQ(dir.read(copy), "typed\n");
  EXPECT_FALSE(fs::exists(dir.path() / ".claude/.tmp_quill_Cd34Ef"));
}

// A copy that cannot be made known is not made: the leftover stays hidden for the next look.
TEST_F(WriterLeftoverMoves, AFailedClaimLeavesTheLeftoverWhereItIs) {
  const auto copy = keep_writer_leftover_as_copy(dir_.path(), leftover_, "AGENTS.md", [](std::string_view) {
    return VoidResult(fail(AppError(ErrorCode::DatabaseError, "SQLite operation failed")));
  });
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(dir_.read(".tmp_quill_Ab12Cd"), "a save moved aside\n");
  EXPECT_FALSE(fs::exists(dir_.path() / first_copy_name()));
}

// Put back only while the name stands empty: a file there is never replaced.
TEST_F(WriterLeftoverMoves, PuttingBackNeverReplacesTheFileAtTheName) {
  const auto taken = put_writer_leftover_back(dir_.path(), leftover_, "AGENTS.md");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), std::errc::file_exists);
  EXPECT_EQ(dir_.read("AGENTS.md"), "the file\n");
  EXPECT_EQ(dir_.read(".tmp_quill_Ab12Cd"), "a save moved aside\n");

  fs::remove(dir_.path() / "AGENTS.md");
  ASSERT_TRUE(put_writer_leftover_back(dir_.path(), leftover_, "AGENTS.md").has_value());
  EXPECT_EQ(dir_.read("AGENTS.md"), "a save moved aside\n");
  EXPECT_FALSE(fs::exists(dir_.path() / ".tmp_quill_Ab12Cd"));
}

}  // namespace
}  // namespace mq::domain
