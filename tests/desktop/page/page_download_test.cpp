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

TEST(PageDownload, AnExistingFileIsNeverChosenAgain) {
  testing::TempDir folder;
  EXPECT_EQ(download_destination(folder.path(), "report.json"), folder.path() / "report.json");
  folder.write("report.json", "earlier export");
  EXPECT_EQ(download_destination(folder.path(), "report.json"), folder.path() / "report (1).json");
  folder.write("report (1).json", "");
  // A dangling link is taken too: writing through it would make a file elsewhere.
  fs::create_symlink(folder.path() / "gone", folder.path() / "report (2).json");
  EXPECT_EQ(download_destination(folder.path(), "report.json"), folder.path() / "report (3).json");
  folder.write("notes", "");
  EXPECT_EQ(download_destination(folder.path(), "../notes"), folder.path() / "notes (1)");
  EXPECT_EQ(folder.read("report.json"), "earlier export");
}

}  // namespace
}  // namespace mq::desktop
