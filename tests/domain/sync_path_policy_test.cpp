#include "core/domain/sync_path_policy.h"

#include <gtest/gtest.h>

namespace mq::domain {
namespace {

TEST(SyncPathPolicyTest, RefusesPathsSynchronisationMustNeverWrite) {
  struct Row {
    const char* path;
    std::optional<SyncPathRefusal> refusal;
  };
  const Row rows[] = {
      {"AGENTS.md", std::nullopt},
      {".cursor/rules/style.mdc", std::nullopt},
      {"docs/manifest.json", std::nullopt},
      {".github/copilot-instructions.md", std::nullopt},
      {".git/hooks/pre-commit", SyncPathRefusal::GitInternals},
      {"sub/.git/config", SyncPathRefusal::GitInternals},
      {".GIT/hooks/post-checkout", SyncPathRefusal::GitInternals},
      {"./.git//hooks/x", SyncPathRefusal::GitInternals},
      {".git\\hooks\\x", SyncPathRefusal::GitInternals},
      {"manifest.json", SyncPathRefusal::ManifestFile},
      {"Manifest.JSON", SyncPathRefusal::ManifestFile},
      {"manifest.json.lock", SyncPathRefusal::PushLockFile},
      {"MANIFEST.json.lock", SyncPathRefusal::PushLockFile},
      {"docs/manifest.json.lock", std::nullopt},
      {".env", SyncPathRefusal::SensitiveName},
      {"config/.env.local", SyncPathRefusal::SensitiveName},
      {"keys/id_rsa", SyncPathRefusal::SensitiveName},
      {"node_modules/x/README.md", SyncPathRefusal::BuildOrDependency},
      {"target/debug/AGENTS.md", SyncPathRefusal::BuildOrDependency},
      {"../AGENTS.md", SyncPathRefusal::InvalidPath},
      {"docs/../../AGENTS.md", SyncPathRefusal::InvalidPath},
      {".claude/.tmp_quill_Ab12Cd", SyncPathRefusal::WriterLeftover},
      {".tmp_quill_zz9999", SyncPathRefusal::WriterLeftover},
      // Only the writer's exact shape: a user's file that starts alike is a project file.
      {".claude/.tmp_quill_notes.md", std::nullopt},
      {".agents/skills/.tmpl-review.md", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(sync_path_refusal(row.path), row.refusal);
  }
}

}  // namespace
}  // namespace mq::domain
