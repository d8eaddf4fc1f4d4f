// One table of every record's compact JSON form, with optional values absent and present.
#include "core/model/conflict.h"
#include "core/model/context_file_content.h"
#include "core/model/context_selection.h"
#include "core/model/pending_change.h"
#include "core/model/reconciliation.h"
#include "core/model/sync_activity.h"
#include "core/model/sync_plan.h"

#include <gtest/gtest.h>

namespace mq::model {
namespace {

using json::Json;

struct Golden {
  std::string name;
  Json value;
  std::string expected;
};

util::Timestamp at(const char* text) {
  return *util::parse_rfc3339(text);
}

const util::Timestamp kTime = at("2025-03-01T10:15:30Z");
const util::Timestamp kMillis = at("2025-03-01T10:15:30.250Z");
constexpr const char* kId = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
constexpr const char* kProject = "0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

void add_sync_state_rows(std::vector<Golden>& rows) {
  PendingChange change{kId,          kProject, "AGENTS.md", ChangeType::Delete,
                       std::nullopt, kTime,    0,           PendingChangeStatus::Pending};
  rows.push_back({"PendingChange without hash", Json(change),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("relativePath":"AGENTS.md","changeType":"delete","contentHash":null,)"
                  R"("detectedAt":"2025-03-01T10:15:30Z","retryCount":0,"status":"pending"})"});
  change.change_type = ChangeType::Modify;
  change.content_hash = "ab12";
  change.detected_at = kMillis;
  change.retry_count = 4;
  change.status = PendingChangeStatus::Failed;
  rows.push_back({"PendingChange with hash", Json(change),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("relativePath":"AGENTS.md","changeType":"modify","contentHash":"ab12",)"
                  R"("detectedAt":"2025-03-01T10:15:30.250Z","retryCount":4,"status":"failed"})"});

  SyncActivity activity{kId, std::nullopt, SyncActivityStatus::AlreadySyncing, "Busy", std::nullopt, kTime};
  rows.push_back({"SyncActivity without project and details", Json(activity),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":null,"status":"already_syncing",)"
                  R"("summary":"Busy","detailsJson":null,"createdAt":"2025-03-01T10:15:30Z"})"});
  activity.project_id = kProject;
  activity.status = SyncActivityStatus::InProgress;
  activity.details_json = R"({"files":["a.md"]})";
  rows.push_back({"SyncActivity with project and details", Json(activity),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("status":"in_progress","summary":"Busy","detailsJson":"{\"files\":[\"a.md\"]}",)"
                  R"("createdAt":"2025-03-01T10:15:30Z"})"});
}

void add_plan_rows(std::vector<Golden>& rows) {
  const PlannedConflict bare{"a.md", std::nullopt, std::nullopt, std::nullopt, ConflictKind::DivergentModifications,
                             "m"};
  rows.push_back({"PlannedConflict without hashes", Json(bare),
                  R"({"relativePath":"a.md","baseHash":null,"localHash":null,"remoteHash":null,)"
                  R"("reason":"divergent_modifications","message":"m"})"});
  const PlannedConflict full{"a.md", "b", "l", "r", ConflictKind::LocalModifiedRemoteDeleted, "m"};
  rows.push_back({"PlannedConflict with hashes", Json(full),
                  R"({"relativePath":"a.md","baseHash":"b","localHash":"l","remoteHash":"r",)"
                  R"("reason":"local_modified_remote_deleted","message":"m"})"});

  SyncPlan empty;
  empty.project_id = kProject;
  empty.created_at = kTime;
  empty.summary = summarize_plan(empty, {});
  rows.push_back({"SyncPlan without actions or versions", Json(empty),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","baseRemoteVersion":null,)"
                  R"("currentRemoteVersion":null,"staleRemoteDetected":false,"uploads":[],"downloads":[],)"
                  R"("remoteDeletions":[],"localDeletions":[],"advanceBase":[],"conflicts":[],"detectedMoves":[],)"
                  R"("unchangedCount":0,"summary":{"uploadCount":0,"downloadCount":0,"remoteDeleteCount":0,)"
                  R"("localDeleteCount":0,"advanceBaseCount":0,"conflictCount":0,"unchangedCount":0,"totalActions":0,)"
                  R"("requiresConfirmation":false,"deletionThresholdExceeded":false,"staleRemoteDetected":false,)"
                  R"("isClean":true},"createdAt":"2025-03-01T10:15:30Z"})"});

  SyncPlan full_plan = empty;
  full_plan.base_remote_version = "v1";
  full_plan.current_remote_version = "v2";
  full_plan.stale_remote_detected = true;
  full_plan.uploads = {{"u.md", "lh", "bh", "v1", 10}};
  full_plan.downloads = {{"d.md", "rh", "bh", "rv", 20, "remote_move"}};
  full_plan.remote_deletions = {{"rd.md", "bh", "v1"}};
  full_plan.local_deletions = {{"ld.md", "bh"}};
  full_plan.advance_base = {{"ab.md", "nb", "rv"}};
  full_plan.conflicts = {full};
  full_plan.detected_moves = {{"old.md", "new.md", "ch", 5, true}};
  full_plan.unchanged_count = 3;
  full_plan.summary = summarize_plan(full_plan, {.max_auto_delete_count = 1, .allow_bulk_deletions = false});
  rows.push_back({"SyncPlan with every action", Json(full_plan),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","baseRemoteVersion":"v1",)"
                  R"("currentRemoteVersion":"v2","staleRemoteDetected":true,)"
                  R"("uploads":[{"relativePath":"u.md","localHash":"lh","baseHash":"bh","expectedRemoteVersion":"v1",)"
                  R"("sizeBytes":10}],"downloads":[{"relativePath":"d.md","remoteHash":"rh","baseHash":"bh",)"
                  R"("remoteVersionId":"rv","sizeBytes":20,"origin":"remote_move"}],)"
                  R"("remoteDeletions":[{"relativePath":"rd.md","baseHash":"bh","expectedRemoteVersion":"v1"}],)"
                  R"("localDeletions":[{"relativePath":"ld.md","baseHash":"bh"}],)"
                  R"("advanceBase":[{"relativePath":"ab.md","newBaseHash":"nb","remoteVersionId":"rv"}],)"
                  R"("conflicts":[{"relativePath":"a.md","baseHash":"b","localHash":"l","remoteHash":"r",)"
                  R"("reason":"local_modified_remote_deleted","message":"m"}],)"
                  R"("detectedMoves":[{"oldPath":"old.md","newPath":"new.md","contentHash":"ch","sizeBytes":5,)"
                  R"("isRemoteMove":true}],"unchangedCount":3,"summary":{"uploadCount":1,"downloadCount":1,)"
                  R"("remoteDeleteCount":1,"localDeleteCount":1,"advanceBaseCount":1,"conflictCount":1,)"
                  R"("unchangedCount":3,"totalActions":5,"requiresConfirmation":true,"deletionThresholdExceeded":true,)"
                  R"("staleRemoteDetected":true,"isClean":false},"createdAt":"2025-03-01T10:15:30Z"})"});

  rows.push_back({"Plan items with optionals absent",
                  Json::array({Json(PlannedUpload{"u", "l"}), Json(PlannedDownload{"d", "r"}),
                               Json(PlannedRemoteDeletion{"rd"}), Json(PlannedLocalDeletion{"ld"}),
                               Json(PlannedBaseAdvance{"ab"}), Json(DetectedMove{"o", "n", "c"})}),
                  R"([{"relativePath":"u","localHash":"l","baseHash":null,"expectedRemoteVersion":null,)"
                  R"("sizeBytes":null},{"relativePath":"d","remoteHash":"r","baseHash":null,"remoteVersionId":null,)"
                  R"("sizeBytes":null},{"relativePath":"rd","baseHash":null,"expectedRemoteVersion":null},)"
                  R"({"relativePath":"ld","baseHash":null},)"
                  R"({"relativePath":"ab","newBaseHash":null,"remoteVersionId":null},)"
                  R"({"oldPath":"o","newPath":"n","contentHash":"c","sizeBytes":null,"isRemoteMove":false}])"});

  CommitResult commit{kProject, SyncActivityStatus::Success, {}, {}, {}, std::nullopt, 0, "Nothing to do"};
  rows.push_back({"CommitResult without remote version", Json(commit),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","status":"success","committedFiles":[],)"
                  R"("deletedFiles":[],"conflicts":[],"newRemoteVersion":null,"operationsCount":0,)"
                  R"("message":"Nothing to do"})"});
  commit = {kProject, SyncActivityStatus::Conflict, {"a.md"}, {"b.md"}, {bare}, "v9", 2, "Done"};
  rows.push_back(
      {"CommitResult with everything", Json(commit),
       R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","status":"conflict","committedFiles":["a.md"],)"
       R"("deletedFiles":["b.md"],"conflicts":[{"relativePath":"a.md","baseHash":null,"localHash":null,)"
       R"("remoteHash":null,"reason":"divergent_modifications","message":"m"}],"newRemoteVersion":"v9",)"
       R"("operationsCount":2,"message":"Done"})"});
}

void add_conflict_rows(std::vector<Golden>& rows) {
  ConflictDiff diff{
      "a.md", "l", "r", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ConflictKind::DivergentCreations, {}};
  rows.push_back(
      {"ConflictDiff without base or hashes", Json(diff),
       R"({"relativePath":"a.md","localContent":"l","remoteContent":"r","baseContent":null,)"
       R"("localHash":null,"remoteHash":null,"baseHash":null,"reason":"divergent_creations","diffLines":[]})"});
  diff.base_content = "b";
  diff.local_hash = "lh";
  diff.remote_hash = "rh";
  diff.base_hash = "bh";
  diff.diff_lines = {{DiffLineType::Added, std::nullopt, 1, "x"}, {DiffLineType::Modified, 2, 3, "y"}};
  rows.push_back({"ConflictDiff with everything", Json(diff),
                  R"({"relativePath":"a.md","localContent":"l","remoteContent":"r","baseContent":"b",)"
                  R"("localHash":"lh","remoteHash":"rh","baseHash":"bh","reason":"divergent_creations",)"
                  R"("diffLines":[{"lineType":"added","localLineNum":null,"remoteLineNum":1,"content":"x"},)"
                  R"({"lineType":"modified","localLineNum":2,"remoteLineNum":3,"content":"y"}]})"});
  rows.push_back({"ConflictResolutionResult",
                  Json(ConflictResolutionResult{kProject, "a.md", "h", "keep_remote", SyncActivityStatus::Success,
                                                "Resolved by accepting remote version"}),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","relativePath":"a.md","resolvedHash":"h",)"
                  R"("choice":"keep_remote","status":"success","message":"Resolved by accepting remote version"})"});
}

void add_reconciliation_rows(std::vector<Golden>& rows) {
  ReconciliationDecision bare{
      kId,          kProject,     std::nullopt, std::nullopt, "a.md", ReconciliationDecisionType::DeleteFromBoth,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt, kTime,  kMillis,
      false};
  rows.push_back({"ReconciliationDecision without optionals", Json(bare),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("relativePath":"a.md","decisionType":"delete_from_both","createdAt":"2025-03-01T10:15:30Z",)"
                  R"("updatedAt":"2025-03-01T10:15:30.250Z","isActive":false})"});
  ReconciliationDecision full = bare;
  full.storage_connection_id = "conn";
  full.remote_destination = "owner/repo";
  full.decision_type = ReconciliationDecisionType::ApplyMoveOrRename;
  full.base_hash = "b";
  full.local_hash = "l";
  full.remote_hash = "r";
  full.remote_version_id = "v";
  full.is_active = true;
  rows.push_back({"ReconciliationDecision with optionals", Json(full),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("storageConnectionId":"conn","remoteDestination":"owner/repo","relativePath":"a.md",)"
                  R"("decisionType":"apply_move_or_rename","baseHash":"b","localHash":"l","remoteHash":"r",)"
                  R"("remoteVersionId":"v","createdAt":"2025-03-01T10:15:30Z",)"
                  R"("updatedAt":"2025-03-01T10:15:30.250Z","isActive":true})"});
}

void add_context_rows(std::vector<Golden>& rows) {
  const ContextFileContent text{
      "AGENTS.md", "/home/u/p/AGENTS.md", "# Hi\n", 5, "h", ContextResourceType::file(), false, false, 1, 5};
  rows.push_back({"ContextFileContent", Json(text),
                  R"({"relativePath":"AGENTS.md","canonicalPath":"/home/u/p/AGENTS.md","content":"# Hi\n",)"
                  R"("sizeBytes":5,"contentHash":"h","resourceType":"file","isBinary":false,"isOversized":false,)"
                  R"("lineCount":1,"charCount":5})"});
  const ContextFileContent oversized{"n.md", "/p/n.md", "", 3'000'000, "h", ContextResourceType::custom("notes"),
                                     false,  true,      0,  0};
  rows.push_back({"ContextFileContent oversized with a custom type", Json(oversized),
                  R"({"relativePath":"n.md","canonicalPath":"/p/n.md","content":"","sizeBytes":3000000,)"
                  R"("contentHash":"h","resourceType":{"custom":"notes"},"isBinary":false,"isOversized":true,)"
                  R"("lineCount":0,"charCount":0})"});
}

std::vector<Golden> golden_table() {
  std::vector<Golden> rows;
  add_sync_state_rows(rows);
  add_plan_rows(rows);
  add_conflict_rows(rows);
  add_reconciliation_rows(rows);
  add_context_rows(rows);
  rows.push_back({"ContextSelection default", Json(ContextSelection::default_selection()),
                  R"({"includePatterns":[".agents/**/*","AGENTS.md",".cursor/rules/**/*",".cursorrules",)"
                  R"(".github/instructions/**/*",".github/copilot-instructions.md",".claude/**/*","CLAUDE.md",)"
                  R"("GEMINI.md"],"excludePatterns":[],"includeDefaultSecretExclusions":true,)"
                  R"("includeDefaultBuildExclusions":true,"maxFileSizeBytes":2097152})"});
  return rows;
}

TEST(RecordsGoldenTest, EveryRecordWritesItsExactCompactForm) {
  for (const auto& row : golden_table()) {
    EXPECT_EQ(json::to_compact_text(row.value), row.expected) << row.name;
  }
}

TEST(RecordsGoldenTest, ListHelpersWriteCompactArrays) {
  EXPECT_EQ(paths_to_json({"a.md", "b/c.md"}).value(), R"(["a.md","b/c.md"])");
  EXPECT_EQ(paths_to_json({}).value(), "[]");
  const PlannedConflict conflict{"a.md", std::nullopt, "l", std::nullopt, ConflictKind::LocalDeletedRemoteModified,
                                 "m"};
  EXPECT_EQ(conflicts_to_json({conflict}).value(),
            R"([{"relativePath":"a.md","baseHash":null,"localHash":"l","remoteHash":null,)"
            R"("reason":"local_deleted_remote_modified","message":"m"}])");
}

}  // namespace
}  // namespace mq::model
