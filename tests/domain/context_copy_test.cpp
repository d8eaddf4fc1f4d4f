#include "core/domain/context_copy.h"

#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

TEST(AppendSnippetText, EndsTheExistingTextInABlankLineBeforeTheTrimmedAddition) {
  struct Row {
    const char* name;
    const char* existing;
    const char* addition;
    const char* expected;
  };
  const Row rows[] = {
      {"no final line feed", "# Rules", "  use tabs \n", "# Rules\n\nuse tabs\n"},
      {"one final line feed", "# Rules\n", "use tabs", "# Rules\n\nuse tabs\n"},
      {"already a blank line", "# Rules\n\n", "use tabs", "# Rules\n\nuse tabs\n"},
      {"more than a blank line is kept", "# Rules\n\n\n", "use tabs", "# Rules\n\n\nuse tabs\n"},
      {"carriage returns stay", "a\r\nb", "c", "a\r\nb\n\nc\n"},
      {"empty existing text", "", "\n use tabs\n\n", "use tabs\n"},
      {"blank existing text is dropped", " \n\t\n", "use tabs", "use tabs\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(append_snippet_text(row.existing, row.addition), row.expected);
  }
}

TEST(AgentContextDestinations, OneFolderPerConventionInTheOfferedOrder) {
  const auto rows = agent_context_destinations();
  ASSERT_EQ(rows.size(), 4u);
  const std::pair<const char*, model::PresetType> expected[] = {{".agents", model::PresetType::Agents},
                                                                {".cursor/rules", model::PresetType::Cursor},
                                                                {".github/instructions", model::PresetType::Copilot},
                                                                {".claude", model::PresetType::Claude}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].folder, expected[i].first);
    EXPECT_EQ(rows[i].preset_type, expected[i].second);
    EXPECT_FALSE(rows[i].display_name.empty());
  }
}

class CollectCopyCandidates : public ::testing::Test {
 protected:
  std::vector<std::string> collect(const std::string& folder) {
    std::vector<fs::path> files;
    EXPECT_OK(collect_copy_candidates(root(), root() / folder, files));
    std::vector<std::string> relative;
    for (const auto& file : files) relative.push_back(relative_below(file, root()));
    return relative;
  }
  fs::path root() const { return fs::canonical(dir_.path()); }

  testing::TempDir dir_;
};

// Only plain files a copy may carry: secrets, dependency folders, links and other special
// files are never offered, and never followed out of the folder.
TEST_F(CollectCopyCandidates, TakesRegularFilesAndLeavesTheRestOutSilently) {
  testing::TempDir outside;
  outside.write("secret.md", "outside");
  dir_.write(".agents/b.md", "b");
  dir_.write(".agents/a.md", "a");
  dir_.write(".agents/skills/x/SKILL.md", "skill");
  dir_.write(".agents/.env", "KEY=1");
  dir_.write(".agents/node_modules/pkg/README.md", "vendored");
  fs::create_symlink(outside.path() / "secret.md", dir_.path() / ".agents/link.md");
  fs::create_directory_symlink(outside.path(), dir_.path() / ".agents/linked");
  ASSERT_EQ(::mkfifo((dir_.path() / ".agents/pipe.md").c_str(), 0600), 0);

  EXPECT_EQ(collect(".agents"),
            (std::vector<std::string>{".agents/a.md", ".agents/b.md", ".agents/skills/x/SKILL.md"}));
}

TEST_F(CollectCopyCandidates, AMissingFolderAddsNothingAndADeepTreeIsRefused) {
  EXPECT_TRUE(collect("missing").empty());

  fs::path deep = dir_.path() / "deep";
  for (size_t i = 0; i <= kCopyMaxDepth + 1; ++i) deep /= "d";
  fs::create_directories(deep);
  std::vector<fs::path> files;
  EXPECT_ERROR_CODE(collect_copy_candidates(root(), root() / "deep", files), ErrorCode::ValidationError);
}

}  // namespace
}  // namespace mq::domain
