#include "core/util/folder_names.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mq::util {
namespace {

namespace fs = std::filesystem;

// Every kind of entry a walk meets: nested folders, an empty one, a link to a folder (never
// walked through), a link to a file, a FIFO.
class FolderNamesTest : public ::testing::Test {
 protected:
  FolderNamesTest() {
    dir_.write("tree/a.md", "a");
    dir_.write("tree/rules/b.md", "b");
    dir_.write("tree/rules/deep/c.md", "c");
    dir_.write("elsewhere/hidden.md", "x");
    fs::create_directories(dir_.path() / "tree/empty");
    fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "tree/linked");
    fs::create_symlink(dir_.path() / "tree/a.md", dir_.path() / "tree/rules/link.md");
    EXPECT_EQ(::mkfifo((dir_.path() / "tree/pipe").c_str(), 0600), 0);
  }
  [[nodiscard]] fs::path tree() const { return dir_.path() / "tree"; }

  static std::vector<fs::path> listed(const fs::path& folder, FolderDepth depth, bool* complete = nullptr) {
    std::vector<fs::path> paths;
    const bool done = list_folder_names(
        folder, depth, [&](const fs::path& parent, std::string_view name) { paths.push_back(parent / name); });
    if (complete != nullptr) *complete = done;
    return paths;
  }

  testing::TempDir dir_;
};

// The names the standard iterators give, in their order, links left unwalked.
TEST_F(FolderNamesTest, ListsWhatTheDirectoryIteratorsListInTheirOrder) {
  std::vector<fs::path> below;
  for (const auto& entry : fs::recursive_directory_iterator(tree())) below.push_back(entry.path());
  std::vector<fs::path> own;
  for (const auto& entry : fs::directory_iterator(tree())) own.push_back(entry.path());
  bool complete = false;
  EXPECT_EQ(listed(tree(), FolderDepth::Below, &complete), below);
  EXPECT_TRUE(complete);
  EXPECT_EQ(listed(tree(), FolderDepth::Own), own);
  EXPECT_EQ(below.size(), 9u);
}

TEST_F(FolderNamesTest, AMissingFolderOrAFileListsNothing) {
  for (const fs::path& folder : {dir_.path() / "missing", tree() / "a.md", tree() / "linked" / "none"}) {
    bool complete = true;
    EXPECT_TRUE(listed(folder, FolderDepth::Below, &complete).empty()) << folder;
    EXPECT_FALSE(complete) << folder;
  }
}

// A visit may remove the entry it is shown; the walk goes on with the others.
TEST_F(FolderNamesTest, EntriesMayBeRemovedAsTheyAreVisited) {
  std::vector<std::string> seen;
  EXPECT_TRUE(list_folder_names(tree(), FolderDepth::Below, [&](const fs::path& parent, std::string_view name) {
    seen.emplace_back(name);
    if (name.ends_with(".md")) fs::remove(parent / name);
  }));
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_FALSE(fs::exists(tree() / "rules/deep/c.md"));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere/hidden.md"));
}

}  // namespace
}  // namespace mq::util
