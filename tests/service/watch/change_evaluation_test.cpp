#include "core/service/watch/change_evaluation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/domain/hashing.h"
#include "core/model/file_state.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::ChangeType;

TEST(TempFileRulesTest, IgnoresEditorAndToolLeftoversOnly) {
  const struct {
    const char* path;
    bool ignored;
  } cases[] = {
      {".claude/.notes.md.swp", true},
      {".notes.swo", true},
      {".x.tmp", true},
      {".swp", true},
      {".sw", false},
      {"notes.swp", false},
      {".#notes.md", true},
      {"#notes.md#", true},
      {"notes.md~", true},
      {"notes.bak", true},
      {"notes.save", true},
      {".goutputstream-ABC123", true},
      {"dir/.marrowquill_tmp_1", true},
      {"1234", true},
      {"12345", false},
      {"12a4", false},
      {".claude/notes.md", false},
      {"AGENTS.md", false},
      // The atomic writer's own temporary names reach evaluation, which finds them gone.
      {".tmp_quill_abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ignored_temp_file(c.path), c.ignored) << c.path;
  }
  EXPECT_FALSE(is_ignored_temp_file("/"));
  EXPECT_FALSE(is_ignored_temp_file("dir/\xff\xfe.swp"));
}

// A tracked entry is a file's path or a folder entry, spelled as it is: the characters of a
// pattern in a name the user chose take in no other file.
TEST(TrackedPatternTest, ExactPathsAndFolderEntriesAsSpelled) {
  const struct {
    const char* entry;
    const char* path;
    bool matches;
  } cases[] = {
      {"AGENTS.md", "AGENTS.md", true},
      {"AGENTS.md", "docs/AGENTS.md", false},
      {"docs/*.md", "docs/*.md", true},
      {"docs/*.md", "docs/a.md", false},
      {"docs/a*b.md", "docs/aXb.md", false},
      {"docs/?.md", "docs/ab.md", false},
      {"docs/what?.md", "docs/whatX.md", false},
      {".cursor/rules/**/*", ".cursor/rules/a/b/c.mdc", true},
      {".cursor/rules/**/*", ".cursor/rules", true},  // the folder itself
      {".cursor/rules/*", ".cursor/rules/deep/x.mdc", true},
      {".cursor/rules/**/*", ".cursor/rulesX/a.mdc", false},
      {"notes/", "notes/a.md", true},
      {"Notes/**/*", "notes/a.md", false},  // case-sensitive
      {"notes[1]/**", "notes[1]/deep/a.md", true},
      {"notes[1]/**", "notes[1]", true},
      {"notes[1]/**", "notes1/a.md", false},
      {"[abc", "[abc/x", true},
      {"[abc", "[abcd", false},
      {"[ab]/x.md", "[ab]/x.md", true},
      {"[ab]/x.md", "a/x.md", false},
      {"[!ab]/x.md", "c/x.md", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tracked_pattern_matches(c.entry, c.path), c.matches) << c.entry << " vs " << c.path;
  }
}

TEST(MatchesTrackedPathTest, SecretsAndBuildOutputNeverCountEvenWhenNamed) {
  testing::TempDir root;
  const std::vector<std::string> entries = {"docs/AGENTS.md", "node_modules/**/*", ".env", "notes\\a*.md"};
  const struct {
    const char* path;
    bool tracked;
  } cases[] = {
      {"docs/AGENTS.md", true},     // only through the entry
      {"\\docs\\AGENTS.md", true},  // separators and leading slashes normalised
      {"notes/a*.md", true},        // entry with a backslash
      {"notes/ab.md", false},       // the entry is a name, not a pattern
      {"node_modules/x/AGENTS.md", false},
      {".env", false},
      {"GEMINI.md", true},  // preset pattern
      {".github/copilot-instructions.md", true},
      {".gemini/settings.md", true},  // fallback list only
      {".claude/commands/review.md", true},
      {"CLAUDE.md", true},
      {"README.md", false},
      {"src/main.cpp", false},
  };
  // The watcher's form, with the entries and the presets compiled once, decides alike.
  const auto presets = ProjectPresetPatterns::detect(root.path());
  const auto compiled = compile_tracked_entries(entries);
  for (const auto& c : cases) {
    EXPECT_EQ(matches_tracked_path(root.path(), c.path, entries), c.tracked) << c.path;
    EXPECT_EQ(matches_tracked_path(presets, c.path, compiled), c.tracked) << c.path;
  }
  EXPECT_FALSE(matches_tracked_path(root.path(), "docs/AGENTS.md", {}));
}

// Preset patterns count only while the root can be looked at; the well-known locations
// always do.
TEST(MatchesTrackedPathTest, AMissingRootLendsNoPresetPattern) {
  testing::TempDir dir;
  const auto presets = ProjectPresetPatterns::detect(dir.path() / "gone");
  EXPECT_FALSE(presets.matches("GEMINI.md"));
  EXPECT_FALSE(matches_tracked_path(presets, "GEMINI.md", {}));
  EXPECT_TRUE(matches_tracked_path(presets, "AGENTS.md", {}));
  EXPECT_FALSE(matches_tracked_path(dir.path() / "gone", "GEMINI.md", {}));
}

// A project folder and its database, with helpers that read back what an evaluation wrote.
class EvaluatePathChange : public ::testing::Test {
 protected:
  void SetUp() override { database_.add_project(kProject); }

  Result<std::optional<model::PendingChange>> evaluate(std::string_view path) {
    return evaluate_path_change(database_.db(), kProject, root_.path(), path);
  }

  std::vector<model::PendingChange> pending() {
    return storage::PendingQueueRepository::list_for_project(database_.db(), kProject).value();
  }
  std::optional<model::FileState> state(std::string_view path) {
    return storage::FileStateRepository::find(database_.db(), kProject, path).value();
  }
  std::size_t tracked_rows(std::string_view path) {
    auto rows = storage::TrackedContextRepository::list_for_project(database_.db(), kProject).value();
    return static_cast<std::size_t>(
        std::ranges::count_if(rows, [&](const auto& row) { return row.relative_path == path; }));
  }
  // A file state as a completed synchronisation leaves it: base and local hash equal.
  void mark_synced(std::string_view path) {
    const auto hash = domain::compute_file_hash(root_.path() / path).value();
    auto synced = model::FileState::create(kProject, path, hash, hash, std::nullopt, std::nullopt).value();
    ASSERT_OK(storage::FileStateRepository::upsert(database_.db(), synced));
    ASSERT_OK(storage::PendingQueueRepository::remove_for_path(database_.db(), kProject, path));
  }

  static constexpr std::string_view kProject = "6f1c1d3e-8a55-4a53-9b43-3d1f2f1a7c01";
  testing::TestDatabase database_;
  testing::TempDir root_;
};

TEST_F(EvaluatePathChange, NewFileQueuesCreateAndRecordsItsRows) {
  root_.write(".claude/notes.md", "hello");
  const auto hash = domain::compute_file_hash(root_.path() / ".claude/notes.md").value();

  const auto change = ASSERT_OK(evaluate(".claude/notes.md"));
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->change_type, ChangeType::Create);
  EXPECT_EQ(change->content_hash, hash);
  EXPECT_EQ(state(".claude/notes.md")->current_local_hash, hash);
  EXPECT_EQ(state(".claude/notes.md")->base_hash, std::nullopt);
  EXPECT_EQ(tracked_rows(".claude/notes.md"), 1U);
  const auto resource = storage::ContextResourceRepository::find(database_.db(), kProject, ".claude/notes.md").value();
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(resource->content_hash, hash);
  EXPECT_EQ(resource->size_bytes, 5);

  // The same content again is a no-op: no second entry and no second tracked row.
  EXPECT_EQ(ASSERT_OK(evaluate(".claude/notes.md")), std::nullopt);
  EXPECT_EQ(pending().size(), 1U);
  EXPECT_EQ(tracked_rows(".claude/notes.md"), 1U);
}

TEST_F(EvaluatePathChange, EditingBackToTheSyncedContentLeavesNothingToSync) {
  root_.write("AGENTS.md", "synced");
  mark_synced("AGENTS.md");
  root_.write("AGENTS.md", "edited");
  const auto edited = ASSERT_OK(evaluate("AGENTS.md"));
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(edited->change_type, ChangeType::Modify);

  root_.write("AGENTS.md", "synced");
  EXPECT_EQ(ASSERT_OK(evaluate("AGENTS.md")), std::nullopt);
  EXPECT_TRUE(pending().empty());
}

TEST_F(EvaluatePathChange, DeletionsKeepTheBaseOfSyncedFilesOnly) {
  root_.write("AGENTS.md", "synced");
  mark_synced("AGENTS.md");
  const auto base = state("AGENTS.md")->base_hash;
  fs::remove(root_.path() / "AGENTS.md");
  const auto deleted = ASSERT_OK(evaluate("AGENTS.md"));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->change_type, ChangeType::Delete);
  EXPECT_EQ(deleted->content_hash, std::nullopt);
  EXPECT_EQ(state("AGENTS.md")->current_local_hash, std::nullopt);
  EXPECT_EQ(state("AGENTS.md")->base_hash, base);

  // Created and removed before any sync: the open create goes away with nothing queued.
  root_.write("CLAUDE.md", "draft");
  ASSERT_TRUE(ASSERT_OK(evaluate("CLAUDE.md")).has_value());
  fs::remove(root_.path() / "CLAUDE.md");
  EXPECT_EQ(ASSERT_OK(evaluate("CLAUDE.md")), std::nullopt);
  EXPECT_EQ(pending().size(), 1U);
  EXPECT_EQ(state("CLAUDE.md")->current_local_hash, std::nullopt);

  // A temporary file already moved over its target, never seen before: nothing at all.
  EXPECT_EQ(ASSERT_OK(evaluate(".claude/.tmp_quill_x1")), std::nullopt);
  EXPECT_EQ(state(".claude/.tmp_quill_x1"), std::nullopt);
}

TEST_F(EvaluatePathChange, LinksAreSkippedAndEscapesRefused) {
  testing::TempDir outside;
  outside.write("CLAUDE.md", "elsewhere");
  outside.write("rules/a.md", "elsewhere");
  fs::create_symlink(outside.path() / "CLAUDE.md", root_.path() / "CLAUDE.md");
  fs::create_symlink(outside.path() / "rules", root_.path() / ".claude");

  EXPECT_EQ(ASSERT_OK(evaluate("CLAUDE.md")), std::nullopt);
  EXPECT_ERROR(evaluate(".claude/a.md"), ErrorCode::SecurityViolation, "Path escapes project root: .claude/a.md");
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(state(".claude/a.md"), std::nullopt);
}

TEST_F(EvaluatePathChange, UntrackedSensitiveAndInvalidPaths) {
  root_.write(".env", "SECRET=1");
  root_.write("node_modules/AGENTS.md", "dep");
  root_.write("README.md", "readme");
  ASSERT_OK(storage::TrackedContextRepository::insert(database_.db(),
                                                      model::TrackedContext::create(kProject, ".env").value()));
  for (const char* path : {".env", "node_modules/AGENTS.md", "README.md"}) {
    EXPECT_EQ(ASSERT_OK(evaluate(path)), std::nullopt) << path;
  }
  EXPECT_TRUE(pending().empty());
  EXPECT_ERROR_CODE(evaluate("../AGENTS.md"), ErrorCode::SecurityViolation);
}

// A pipe in a context file's place is neither hashed nor waited on: it counts as no file.
TEST_F(EvaluatePathChange, APipeInPlaceOfAFileIsNotOpened) {
  ASSERT_EQ(::mkfifo((root_.path() / "AGENTS.md").c_str(), 0600), 0);
  EXPECT_EQ(ASSERT_OK(evaluate("AGENTS.md")), std::nullopt);
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace mq::service
