#include "core/util/batch_flush.h"

#include "support/recording_file_ops.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace mq::util {
namespace {

namespace fs = std::filesystem;

// Counts the batch's flush calls besides recording each file and folder flushed.
class CountingFileOps : public testing::RecordingFileOps {
 public:
  SysResult<void> sync_together(std::span<const int> files, std::span<const int> folders,
                                const fs::path& batch) override {
    calls.push_back({files.size(), folders.size()});
    return RecordingFileOps::sync_together(files, folders, batch);
  }
  std::vector<std::pair<std::size_t, std::size_t>> calls;
};

std::vector<fs::path> flushed(const testing::RecordingFileOps& ops) {
  std::vector<fs::path> paths;
  for (const auto& step : ops.steps) {
    if (step.call == "sync_together") paths.push_back(step.path);
  }
  return paths;
}

// Every file of a batch and each folder a name went into (up to the top) is flushed exactly
// once, the folders after the files; no more descriptors are held than the bound, the files
// held being flushed early instead.
TEST(BatchFlush, FlushesEachFileAndEachFolderOnTheWayOnceHoldingFewDescriptors) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  std::vector<fs::path> files;
  for (std::size_t index = 0; index < BatchFlush::kHeldFiles + 20; ++index) {
    files.push_back(dir.write("a/b/rule-" + std::to_string(index) + ".md", "rule"));
  }
  files.push_back(dir.write("a/c/one.md", "one"));

  CountingFileOps ops;
  BatchFlush batch(ops, root);
  for (const auto& file : files) {
    if (file.parent_path().filename() == "c") {
      batch.add_file(file);
    } else {
      batch.add_file(UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)));
    }
    batch.add_folders(file.parent_path(), root);
  }
  EXPECT_EQ(ops.calls.size(), 1u) << "the held files were flushed once the bound was reached";
  ASSERT_TRUE(batch.flush().has_value());

  std::vector<fs::path> expected;
  for (const auto& file : files) expected.push_back(fs::canonical(file));
  for (const auto& folder : {root, root / "a", root / "a/b", root / "a/c"}) expected.push_back(folder);
  EXPECT_EQ(flushed(ops), expected);
  const std::vector<std::pair<std::size_t, std::size_t>> calls = {{BatchFlush::kHeldFiles, 0}, {21, 4}};
  EXPECT_EQ(ops.calls, calls);
  EXPECT_TRUE(batch.empty());
}

// A file removed before it was taken has nothing to flush; a folder that went before the
// flush is an error, after every other flush was made.
TEST(BatchFlush, AFileGoneIsNothingToFlushAFolderGoneIsAnError) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path kept = dir.write("kept/a.md", "a");
  const fs::path gone = dir.write("gone/b.md", "b");
  fs::remove(gone);

  testing::RecordingFileOps ops;
  BatchFlush batch(ops, root);
  batch.add_file(gone);
  batch.add_file(kept);
  batch.add_folders(gone.parent_path(), root);
  batch.add_folders(kept.parent_path(), root);
  fs::remove(gone.parent_path());
  const auto outcome = batch.flush();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(flushed(ops), (std::vector<fs::path>{fs::canonical(kept), root, root / "kept"}));
}

}  // namespace
}  // namespace mq::util
