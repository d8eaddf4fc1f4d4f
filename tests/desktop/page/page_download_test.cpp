#include "desktop/page/page_download.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mq::desktop {
namespace {

namespace fs = std::filesystem;

TEST(PageDownload, OnlyBlobsOfThePagesOwnOriginCount) {
  const std::string origin = "marrowquill://localhost";
  struct Case {
    const char* uri;
    bool page_blob;
  };
  const std::vector<Case> cases = {
      {"blob:marrowquill://localhost/4a08-05b3", true},
      {"blob:marrowquill://localhost.evil/4a08", false},
      {"blob:marrowquill://localhost", false},
      {"blob:null/4a08", false},
      {"blob:https://example.com/4a08", false},
      {"marrowquill://localhost/index.html", false},
      {"data:application/json,{}", false},
      {"", false},
  };
  for (const auto& item : cases) EXPECT_EQ(is_page_blob(item.uri, origin), item.page_blob) << item.uri;
}

TEST(PageDownload, TheSuggestedNameBecomesAPlainFileName) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"marrowquill-diagnostics-2026-09-19T06-00-00-000Z.json",
       "marrowquill-diagnostics-2026-09-19T06-00-00-000Z.json"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"folder\\report.json", "report.json"},
      {"line\nbreak\t.json", "line_break_.json"},
      {"", "download"},
      {"..", "download"},
      {"reports/", "download"},
  };
  for (const auto& item : cases) EXPECT_EQ(download_file_name(item.suggested), item.name) << item.suggested;
}

fs::path chosen_destination(const fs::path& folder, std::string_view suggested) {
  const auto destination = download_destination(folder, suggested);
  EXPECT_TRUE(destination.has_value()) << destination.error();
  return destination.value_or(fs::path());
}

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(PageDownload, AnExistingFileIsNeverChosenAgain) {
  testing::TempDir folder;
  EXPECT_EQ(chosen_destination(folder.path(), "report.json"), folder.path() / "report.json");
  folder.write("report.json", "earlier export");
  EXPECT_EQ(chosen_destination(folder.path(), "report.json"), folder.path() / "report (1).json");
  folder.write("report (1).json", "");
  // A dangling link is taken too: writing through it would make a file elsewhere.
  fs::create_symlink(folder.path() / "gone", folder.path() / "report (2).json");
  EXPECT_EQ(chosen_destination(folder.path(), "report.json"), folder.path() / "report (3).json");
  folder.write("notes", "");
  EXPECT_EQ(chosen_destination(folder.path(), "../notes"), folder.path() / "notes (1)");
  EXPECT_EQ(folder.read("report.json"), "earlier export");
}

TEST(PageDownload, ALongNameIsShortenedOnAWholeCharacterKeepingItsExtension) {
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string what;
    std::string suggested;
    std::string first;
    std::string second;
  };
  const std::vector<Case> cases = {
      {"ASCII", repeated("a", 300) + ".json", repeated("a", 250) + ".json", repeated("a", 246) + " (1).json"},
      {"two-byte characters that do not split evenly", "x" + repeated(e_acute, 200) + ".json",
       "x" + repeated(e_acute, 124) + ".json", "x" + repeated(e_acute, 122) + " (1).json"},
      {"an extension that leaves no room", "a." + repeated("b", 300), "a." + repeated("b", 253),
       "a." + repeated("b", 249) + " (1)"},
      {"a name that just fits", repeated("c", 250) + ".json", repeated("c", 250) + ".json",
       repeated("c", 246) + " (1).json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir folder;
    const fs::path first = chosen_destination(folder.path(), c.suggested);
    EXPECT_EQ(first, folder.path() / c.first);
    EXPECT_LE(first.filename().string().size(), kMaxDownloadNameBytes);
    // The chosen names can be made, and a second download of the same name gets its own.
    folder.write(first.filename().string(), "first");
    const fs::path second = chosen_destination(folder.path(), c.suggested);
    EXPECT_EQ(second, folder.path() / c.second);
    folder.write(second.filename().string(), "second");
    EXPECT_EQ(folder.read(c.first), "first");
  }
}

TEST(PageDownload, AFolderThatCannotBeSearchedIsAnErrorNotATakenName) {
  testing::TempDir scratch;
  const fs::path not_a_folder = scratch.write("file", "");
  const auto destination = download_destination(not_a_folder, "report.json");
  ASSERT_FALSE(destination.has_value());
  EXPECT_EQ(destination.error(),
            "'" + (not_a_folder / "report.json").string() + "' cannot be looked up: Not a directory");
}

}  // namespace
}  // namespace mq::desktop
