#include "core/service/review/remote_preview.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/app_error.h"
#include "core/model/cloud_manifest.h"
#include "core/model/reconciliation.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/util/content_hash.h"
#include "core/util/time_format.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::RemoteIngestPolicy;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;

// Both devices hold three files in sync; A then changes AGENTS.md and deletes CLAUDE.md and
// syncs. B reviews before anything lands.
class IncomingPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.start_with({{"AGENTS.md", "agents v1\n"}, {"CLAUDE.md", "claude v1\n"}, {"GEMINI.md", "gemini v1\n"}});
    harness_.set_policy(b_, RemoteIngestPolicy::PromptAlways);
    a_.write("AGENTS.md", "agents from a\n");
    a_.remove("CLAUDE.md");
    ASSERT_OK(harness_.sync(a_));
  }

  std::optional<model::ContextResource> row(std::string_view path) {
    auto found = b_.core().with_database(
        [&](storage::Database& db) { return storage::ContextResourceRepository::find(db, b_.project_id, path); });
    return found ? *found : std::nullopt;
  }

  bool is_preview_row(std::string_view path) {
    const auto found = row(path);
    return found && metadata_has_preview_flag(found->metadata_json).value_or(false);
  }

  Result<model::CommitResult> apply(const std::vector<std::string>& paths) {
    return RemotePreviewService::apply_remote_preview_to_disk(b_.core(), b_.project_id, paths);
  }

  // B chose to keep the store's new AGENTS.md there only, for exactly its current hash.
  void keep_remote_only(std::string_view path, std::string_view remote_content) {
    auto decision = ASSERT_OK(model::ReconciliationDecision::create(
        b_.project_id, path, model::ReconciliationDecisionType::KeepRemoteOnly, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, util::compute_content_hash(remote_content), std::nullopt));
    ASSERT_OK(b_.core().with_database(
        [&](storage::Database& db) { return storage::ReconciliationDecisionRepository::upsert(db, decision); }));
  }

  TwoDeviceHarness harness_{SharedStore::InMemory};
  Device& a_ = harness_.a();
  Device& b_ = harness_.b();
};

TEST_F(IncomingPreview, IngestRecordsPreviewRowsAndTouchesNoFile) {
  const auto remote_batches = harness_.remote().pushed_batches.size();
  const auto result = ASSERT_OK(RemotePreviewService::ingest_remote_preview_only(b_.core(), b_.project_id));
  EXPECT_EQ(result.committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(result.message, "Ingested 1 change(s) into App Preview Mode (local disk untouched)");
  ASSERT_TRUE(row("AGENTS.md").has_value());
  EXPECT_EQ(row("AGENTS.md")->metadata_json, std::string(kPreviewRowMetadata));
  EXPECT_EQ(row("AGENTS.md")->content_hash, util::compute_content_hash("agents from a\n"));
  EXPECT_FALSE(is_preview_row("GEMINI.md"));
  EXPECT_EQ(b_.read("AGENTS.md"), "agents v1\n");
  EXPECT_EQ(b_.read("CLAUDE.md"), "claude v1\n");
  EXPECT_EQ(harness_.remote().pushed_batches.size(), remote_batches);
}

// Fault: a path that became a conflict was left out of the ingest's answer without a word.
TEST_F(IncomingPreview, IngestListsTheConflictItLeftAlone) {
  b_.write("AGENTS.md", "edited on b\n");
  const auto result = ASSERT_OK(RemotePreviewService::ingest_remote_preview_only(b_.core(), b_.project_id));
  EXPECT_TRUE(result.committed_files.empty());
  ASSERT_EQ(result.conflicts.size(), 1u);
  EXPECT_EQ(result.conflicts[0].relative_path, "AGENTS.md");
  EXPECT_EQ(b_.read("AGENTS.md"), "edited on b\n");
  EXPECT_FALSE(is_preview_row("AGENTS.md"));
}

TEST_F(IncomingPreview, ApplyWritesOnlyTheSelectionAndAdvancesItsBase) {
  const auto result = ASSERT_OK(apply({"AGENTS.md"}));
  EXPECT_EQ(result.committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_TRUE(result.deleted_files.empty());
  EXPECT_EQ(result.operations_count, 1u);
  EXPECT_EQ(b_.read("AGENTS.md"), "agents from a\n");
  EXPECT_EQ(b_.read("CLAUDE.md"), "claude v1\n");

  // The rest is still incoming; the applied file is not.
  const auto next = ASSERT_OK(apply({"CLAUDE.md"}));
  EXPECT_EQ(next.deleted_files, std::vector<std::string>{"CLAUDE.md"});
  EXPECT_FALSE(b_.has("CLAUDE.md"));
  EXPECT_ERROR(apply({"AGENTS.md"}), ErrorCode::ValidationError,
               "Selected path 'AGENTS.md' does not match any pending remote update or is stale.");
}

// A selected file that changed here after the review is left as it is, and the answer says
// so: "Applied 0 changes" alone would read as all done.
TEST_F(IncomingPreview, ApplyNamesTheSelectedFileThatChangedHereSinceTheReview) {
  harness_.remote().before_resource_read = [&](testing::InMemoryRemote& remote, const std::string& path) {
    remote.before_resource_read = nullptr;
    if (path == "AGENTS.md") b_.write("AGENTS.md", "edited on b meanwhile\n");
  };
  const auto result = ASSERT_OK(apply({"AGENTS.md"}));
  EXPECT_EQ(b_.read("AGENTS.md"), "edited on b meanwhile\n");
  EXPECT_TRUE(result.committed_files.empty());
  ASSERT_EQ(result.skipped_files.size(), 1u);
  EXPECT_EQ(result.skipped_files[0].relative_path, "AGENTS.md");
  EXPECT_EQ(result.skipped_files[0].reason, model::SkipReason::ChangedHere);
  EXPECT_EQ(result.message,
            "Applied 0 remote preview change(s) to local disk. 1 file not synced: AGENTS.md changed on this device "
            "since the review, so it was left as it is (the store's version is kept too)");
  EXPECT_EQ(result.status, model::SyncActivityStatus::Warning);
}

TEST_F(IncomingPreview, WithoutAListEveryIncomingChangeIsApplied) {
  const auto result =
      ASSERT_OK(RemotePreviewService::apply_remote_preview_to_disk(b_.core(), b_.project_id, std::nullopt));
  EXPECT_EQ(result.committed_files, std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ(result.deleted_files, std::vector<std::string>{"CLAUDE.md"});
  EXPECT_EQ(result.operations_count, 2u);
  EXPECT_EQ(b_.listing(),
            (std::map<std::string, std::string>{{"AGENTS.md", "agents from a\n"}, {"GEMINI.md", "gemini v1\n"}}));
  // Nothing is left incoming: the next pass has nothing to do.
  const auto next = ASSERT_OK(harness_.sync(b_));
  EXPECT_TRUE(next.committed_files.empty());
  EXPECT_TRUE(next.deleted_files.empty());
}

// Fault: a file the store holds that the path rules never write here (another client put it
// there) was dropped from the review without a word, and its answer read as everything taken in.
TEST_F(IncomingPreview, AFileTheStoreHoldsThatIsNeverWrittenHereIsNamedInTheAnswer) {
  auto manifest = *harness_.remote_manifest();
  const std::string secret = "TOKEN=1\n";
  ASSERT_OK(manifest.upsert_resource(
      ASSERT_OK(model::ManifestResource::create(".env", model::ContextResourceType::file(),
                                                util::compute_content_hash(secret), secret.size(), util::now_utc()))));
  harness_.remote().files[harness_.project_key()][".env"] = secret;
  harness_.remote().manifests[harness_.project_key()] = manifest;

  const std::vector<std::pair<std::string, std::function<Result<model::CommitResult>()>>> answers = {
      {"ingest", [&] { return RemotePreviewService::ingest_remote_preview_only(b_.core(), b_.project_id); }},
      {"apply the selection", [&] { return apply({"AGENTS.md"}); }},
      {"apply everything",
       [&] { return RemotePreviewService::apply_remote_preview_to_disk(b_.core(), b_.project_id, std::nullopt); }},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    const auto result = ASSERT_OK(answer());
    EXPECT_EQ(result.status, SyncActivityStatus::Warning) << result.message;
    ASSERT_EQ(result.skipped_files.size(), 1u);
    EXPECT_EQ(result.skipped_files[0].message,
              ".env in the store was not written to this device: its name marks it as a secret");
    EXPECT_NE(result.message.find("1 file not synced: .env in the store was not written"), std::string::npos)
        << result.message;
  }
  EXPECT_FALSE(b_.has(".env"));
  EXPECT_EQ(b_.read("AGENTS.md"), "agents from a\n");
}

TEST_F(IncomingPreview, SelectionErrorsWriteNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "No files selected to apply to local disk. Explicit selection is required."},
      {"duplicate spelling",
       {"AGENTS.md", "./AGENTS.md"},
       "Duplicate path selected: './AGENTS.md'. Each selected path must be unique."},
      {"unchanged path",
       {"GEMINI.md"},
       "Selected path 'GEMINI.md' does not match any pending remote update or is stale."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(apply(c.paths), ErrorCode::ValidationError, c.message);
    EXPECT_EQ(b_.read("AGENTS.md"), "agents v1\n");
    EXPECT_TRUE(b_.has("CLAUDE.md"));
  }
}

TEST_F(IncomingPreview, ConflictHaltsBeforeTheSelectionWithOneNotice) {
  b_.write("AGENTS.md", "agents edited on b\n");
  const auto result = ASSERT_OK(apply({"CLAUDE.md"}));
  EXPECT_EQ(result.status, SyncActivityStatus::Conflict);
  EXPECT_EQ(result.message, "Cannot apply remote preview: conflicts detected with local changes");
  EXPECT_TRUE(b_.has("CLAUDE.md"));
  const auto notices = testing::kept_notices(b_.core());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Sync Conflict: " + b_.core().get_project(b_.project_id).value().display_name());
  EXPECT_EQ(notices[0].body, "Conflict detected in 'AGENTS.md'. Manual resolution required.");
}

TEST_F(IncomingPreview, KeepRemoteOnlyDecisionHoldsForIngestAndApply) {
  keep_remote_only("AGENTS.md", "agents from a\n");

  const auto ingested = ASSERT_OK(RemotePreviewService::ingest_remote_preview_only(b_.core(), b_.project_id));
  EXPECT_TRUE(ingested.committed_files.empty());
  EXPECT_FALSE(is_preview_row("AGENTS.md"));
  EXPECT_ERROR(apply({"AGENTS.md"}), ErrorCode::ValidationError,
               "Selected path 'AGENTS.md' does not match any pending remote update or is stale.");
  EXPECT_EQ(b_.read("AGENTS.md"), "agents v1\n");
}

TEST_F(IncomingPreview, FailedLocalDeletionIsAnErrorAndKeepsItsRows) {
  const fs::path claude = b_.folder / "CLAUDE.md";
  // An immutable file cannot be unlinked, even by root.
  if (std::system(fmt::format("chattr +i '{}' 2>/dev/null", claude.string()).c_str()) != 0) {
    GTEST_SKIP() << "this file system cannot mark a file immutable";
  }
  auto result = apply({"CLAUDE.md"});
  (void)std::system(fmt::format("chattr -i '{}'", claude.string()).c_str());

  EXPECT_ERROR_CODE(std::move(result), ErrorCode::IoError);
  EXPECT_TRUE(b_.has("CLAUDE.md"));
  auto state = ASSERT_OK(b_.core().with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::find(db, b_.project_id, "CLAUDE.md"); }));
  EXPECT_TRUE(state.has_value());
  // Still offered: the deletion was not done.
  EXPECT_EQ(ASSERT_OK(apply({"CLAUDE.md"})).deleted_files, std::vector<std::string>{"CLAUDE.md"});
}

}  // namespace
}  // namespace mq::service
