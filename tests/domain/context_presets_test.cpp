#include "core/domain/context_presets.h"

#include "core/model/context_selection.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using model::PresetType;
using Strings = std::vector<std::string>;

Strings detected(const std::vector<model::ContextPreset>& presets, PresetType type) {
  for (const auto& preset : presets) {
    if (preset.preset_type == type) return preset.detected_paths;
  }
  ADD_FAILURE() << "no row";
  return {};
}

TEST(ContextPresetsTest, EmptyFolderGivesFiveUndetectedRowsWithPatterns) {
  testing::TempDir dir;
  const auto presets = ASSERT_OK(detect_presets(dir.path()));
  ASSERT_EQ(presets.size(), 5u);
  const std::pair<PresetType, const char*> order[] = {{PresetType::Agents, "agents"},
                                                      {PresetType::Cursor, "cursor"},
                                                      {PresetType::Copilot, "copilot"},
                                                      {PresetType::Claude, "claude"},
                                                      {PresetType::Gemini, "gemini"}};
  for (size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].preset_type, order[i].first);
    EXPECT_EQ(presets[i].name, order[i].second);
    EXPECT_FALSE(presets[i].is_detected);
    EXPECT_TRUE(presets[i].detected_paths.empty());
    EXPECT_FALSE(presets[i].patterns.empty());
  }
  EXPECT_EQ(presets[2].description, "GitHub Copilot (.github/instructions/, .github/copilot-instructions.md)");
  EXPECT_EQ(presets[2].patterns, (Strings{".github/instructions/**/*", ".github/copilot-instructions.md"}));
  EXPECT_EQ(presets[4].patterns, Strings{"GEMINI.md"});
}

TEST(ContextPresetsTest, ProbesFollowLinksAndMatchTheirKindOnly) {
  struct Case {
    const char* name;
    void (*setup)(const testing::TempDir&);
    PresetType type;
    Strings paths;
  };
  const Case cases[] = {
      {"folder and file, folder first",
       [](const auto& d) {
         d.write("CLAUDE.md", "c");
         fs::create_directories(d.path() / ".claude");
       },
       PresetType::Claude,
       {".claude/", "CLAUDE.md"}},
      {"a file named like the folder probe",
       [](const auto& d) { d.write(".cursor/rules", "not a folder"); },
       PresetType::Cursor,
       {}},
      {"a folder named like the file probe",
       [](const auto& d) { fs::create_directories(d.path() / "AGENTS.md"); },
       PresetType::Agents,
       {}},
      {".github alone",
       [](const auto& d) { fs::create_directories(d.path() / ".github/workflows"); },
       PresetType::Copilot,
       {}},
      {"copilot file",
       [](const auto& d) { d.write(".github/copilot-instructions.md", "x"); },
       PresetType::Copilot,
       {".github/copilot-instructions.md"}},
      {"link to a folder counts",
       [](const auto& d) {
         fs::create_directories(d.path() / "real");
         fs::create_directory_symlink(d.path() / "real", d.path() / ".agents");
       },
       PresetType::Agents,
       {".agents/"}},
      {"dangling link is absent",
       [](const auto& d) { fs::create_symlink(d.path() / "gone", d.path() / "GEMINI.md"); },
       PresetType::Gemini,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    c.setup(dir);
    const auto presets = ASSERT_OK(detect_presets(dir.path()));
    EXPECT_EQ(detected(presets, c.type), c.paths);
    for (const auto& preset : presets) {
      EXPECT_EQ(preset.is_detected, !preset.detected_paths.empty());
      EXPECT_NE(preset.preset_type, PresetType::Custom);
    }
  }
}

TEST(ContextPresetsTest, MissingRootIsRefused) {
  testing::TempDir dir;
  EXPECT_ERROR(detect_presets(dir.path() / "missing"), ErrorCode::ValidationError,
               "Project root directory does not exist: " + (dir.path() / "missing").string());
}

TEST(ContextPresetsTest, DefaultSelectionIsTheBuiltInPatternsInPresetOrder) {
  std::vector<std::string> patterns;
  for (PresetType type : {PresetType::Agents, PresetType::Cursor, PresetType::Copilot, PresetType::Claude,
                          PresetType::Gemini, PresetType::Custom}) {
    for (const auto pattern : preset_patterns(type)) patterns.emplace_back(pattern);
  }
  const auto selection = model::ContextSelection::default_selection();
  EXPECT_EQ(selection.include_patterns, patterns);
  EXPECT_EQ(selection.include_patterns.size(), 9u);
  EXPECT_TRUE(selection.exclude_patterns.empty());
  EXPECT_TRUE(selection.include_default_secret_exclusions);
  EXPECT_TRUE(selection.include_default_build_exclusions);
  EXPECT_EQ(selection.max_file_size_bytes, 2'097'152u);
  EXPECT_TRUE(preset_patterns(PresetType::Custom).empty());
}

// The watcher detects the presets again only for these paths, so every probe and every
// folder on the way to one must count, and nothing below a probe folder.
TEST(ContextPresetsTest, MarkerPathsAreTheProbesAndTheFoldersOnTheWay) {
  const struct {
    const char* path;
    bool marker;
  } cases[] = {
      {"AGENTS.md", true},
      {".agents", true},
      {".cursor", true},
      {".cursor/rules", true},
      {".cursorrules", true},
      {".github", true},
      {".github/instructions", true},
      {".github/copilot-instructions.md", true},
      {".claude", true},
      {"CLAUDE.md", true},
      {"GEMINI.md", true},
      {".agents/a.md", false},
      {".cursor/rules/a.mdc", false},
      {".github/workflows", false},
      {".cursor/rulesX", false},
      {"docs/AGENTS.md", false},
      {"src", false},
      {".gemini", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_preset_marker_path(c.path), c.marker) << c.path;
}

}  // namespace
}  // namespace mq::domain
