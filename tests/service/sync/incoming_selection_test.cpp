#include "core/service/sync/incoming_selection.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::service {
namespace {

// A path is covered by the default selection, by a tracked row or by a file state with a base
// (a file synchronised before), and a copy with the file it belongs with. The selection looks up
// the rows of a few paths one by one and walks every row for many: both ways decide alike.
TEST(IncomingSelection, CoversTheSameFilesWhetherItLooksRowsUpOrWalksThemAll) {
  testing::TestDatabase fixture;
  const std::string project = fixture.add_project(testing::kProject);
  fixture.exec(
      fmt::format("INSERT INTO file_states (id, project_id, relative_path, base_hash, updated_at) VALUES "
                  "('s1', '{0}', 'docs/synced.md', 'sha256:1', 'x'), ('s2', '{0}', 'docs/never-synced.md', NULL, 'x');"
                  "INSERT INTO tracked_contexts (id, project_id, relative_path, is_active, created_at) VALUES "
                  "('t1', '{0}', 'notes/tracked.md', 1, 'x'), ('t2', '{0}', 'notes/untracked.md', 0, 'x');"
                  "INSERT INTO projects (id, local_path, created_at, updated_at) VALUES ('other', '/o', 'x', 'x');"
                  "INSERT INTO file_states (id, project_id, relative_path, base_hash, updated_at) VALUES "
                  "('s3', 'other', 'docs/elsewhere.md', 'sha256:3', 'x');",
                  project));
  const struct {
    const char* path;
    bool covered;
  } cases[] = {
      {"AGENTS.md", true},
      {"docs/synced.md", true},
      {"docs/synced.md.bak.1766500000", true},
      {"docs/never-synced.md", false},
      {"docs/elsewhere.md", false},
      {"notes/tracked.md", true},
      {"notes/untracked.md", false},
      {".vscode/tasks.json", false},
      {"../outside.md", false},
  };
  std::vector<std::string> few;
  for (const auto& c : cases) few.emplace_back(c.path);
  std::vector<std::string> many = few;
  for (int index = 0; index < 300; ++index) many.push_back(fmt::format("other/file-{}.md", index));
  for (const auto* paths : {&few, &many}) {
    SCOPED_TRACE(paths->size());
    const auto selection = ASSERT_OK(IncomingSelection::load(fixture.db(), project, *paths));
    for (const auto& c : cases) EXPECT_EQ(selection.covers(c.path), c.covered) << c.path;
  }
}

}  // namespace
}  // namespace mq::service
