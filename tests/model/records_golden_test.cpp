// One table of every record's compact JSON form, with optional values absent and present.
#include "core/model/canonical_sync_event.h"
#include "core/model/canonical_sync_state.h"
#include "core/model/command_results.h"
#include "core/model/conflict.h"
#include "core/model/connection_results.h"
#include "core/model/context_file_content.h"
#include "core/model/context_insight.h"
#include "core/model/context_results.h"
#include "core/model/context_selection.h"
#include "core/model/diagnostics.h"
#include "core/model/github_records.h"
#include "core/model/pending_change.h"
#include "core/model/reconciliation.h"
#include "core/model/restore.h"
#include "core/model/sync_activity.h"
#include "core/model/sync_plan.h"
#include "core/model/sync_state.h"

#include <gtest/gtest.h>

namespace mq::model {
namespace {

using json::Json;

// The record is already turned into JSON when the row is made, so one vector can hold unrelated
// types. `expected` is a std::string and not a character pointer because some rows assemble it at
// run time from an id or from another record's output.
struct Golden {
  std::string name;
  Json value;
  std::string expected;
};

// Dereferences the parse result without a check, so it is meant only for literals that are valid
// RFC 3339 times.
util::Timestamp at(const char* text) {
  return *util::parse_rfc3339(text);
}

// A whole second is written without any fraction.
const util::Timestamp kTime = at("2025-03-01T10:15:30Z");
// A quarter of a second is written as `.250`, not `.25`: this row, the microsecond one and the
// nanosecond one below show fractions of three, six and nine digits, with zeros kept.
const util::Timestamp kMillis = at("2025-03-01T10:15:30.250Z");
// The expected texts repeat this id and the project id below it letter for letter, mostly inside
// raw literals. Changing either constant means changing those literals too.
constexpr const char* kGoldenId = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
constexpr const char* kGoldenProject = "0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

// The same variable is altered and pushed again for the second row. That works because each row
// holds JSON produced at the moment of the push, so later changes to the variable do not reach it.
void add_sync_state_rows(std::vector<Golden>& rows) {
  PendingChange change{kGoldenId,    kGoldenProject, "AGENTS.md", ChangeType::Delete,
                       std::nullopt, kTime,          0,           PendingChangeStatus::Pending};
  // A missing hash is written as `"contentHash":null`, with the key kept. Other records in this
  // table leave the key out instead, so each record needs a row with its optional values absent.
  rows.push_back({"PendingChange without hash", Json(change),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("relativePath":"AGENTS.md","changeType":"delete","contentHash":null,)"
                  R"("detectedAt":"2025-03-01T10:15:30Z","retryCount":0,"status":"pending"})"});
  // Each changed field gets a value different from the first row, so the second row would reveal a
  // writer that uses a fixed word, a wrong field or a lost fraction of a second.
  change.change_type = ChangeType::Modify;
  change.content_hash = "ab12";
  change.detected_at = kMillis;
  change.retry_count = 4;
  change.status = PendingChangeStatus::Failed;
  rows.push_back({"PendingChange with hash", Json(change),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("relativePath":"AGENTS.md","changeType":"modify","contentHash":"ab12",)"
                  R"("detectedAt":"2025-03-01T10:15:30.250Z","retryCount":4,"status":"failed"})"});

  // `AlreadySyncing` has two words, which shows the snake_case form `already_syncing`.
  SyncActivity activity{kGoldenId, std::nullopt, SyncActivityStatus::AlreadySyncing, "Busy", std::nullopt, kTime};
  rows.push_back({"SyncActivity without project and details", Json(activity),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":null,"status":"already_syncing",)"
                  R"("summary":"Busy","detailsJson":null,"createdAt":"2025-03-01T10:15:30Z"})"});
  activity.project_id = kGoldenProject;
  activity.status = SyncActivityStatus::InProgress;
  // The details are text that happens to contain JSON. They must be written as a string with
  // escaped quotes, `"{\"files\":[\"a.md\"]}"`, and not unfolded into an object inside the record.
  activity.details_json = R"({"files":["a.md"]})";
  rows.push_back({"SyncActivity with project and details", Json(activity),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("status":"in_progress","summary":"Busy","detailsJson":"{\"files\":[\"a.md\"]}",)"
                  R"("createdAt":"2025-03-01T10:15:30Z"})"});
}

// Builds up from a single conflict to an empty plan, a plan with each kind of action and finally
// the commit results. The conflicts `bare` and `full` are made first because the later rows put
// them inside larger records, where they must look just as they do alone.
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
  empty.project_id = kGoldenProject;
  empty.created_at = kTime;
  // The summary is a stored part of the plan and is worked out from it, so this call has to come
  // after the fields it reads. With nothing in the lists it gives zero counts, no confirmation
  // needed and `isClean` true.
  empty.summary = summarize_plan(empty, {});
  rows.push_back({"SyncPlan without actions or versions", Json(empty),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","baseRemoteVersion":null,)"
                  R"("currentRemoteVersion":null,"staleRemoteDetected":false,"uploads":[],"downloads":[],)"
                  R"("remoteDeletions":[],"localDeletions":[],"advanceBase":[],"conflicts":[],"detectedMoves":[],)"
                  R"("unchangedCount":0,"summary":{"uploadCount":0,"downloadCount":0,"remoteDeleteCount":0,)"
                  R"("localDeleteCount":0,"advanceBaseCount":0,"conflictCount":0,"unchangedCount":0,"totalActions":0,)"
                  R"("requiresConfirmation":false,"deletionThresholdExceeded":false,"staleRemoteDetected":false,)"
                  R"("isClean":true},"createdAt":"2025-03-01T10:15:30Z"})"});

  // The copy brings the empty plan's summary along, saying zero actions and clean. Filling the
  // lists doesn't change it, so it stays out of date until `summarize_plan` is called again at the
  // end.
  SyncPlan full_plan = empty;
  full_plan.base_remote_version = "v1";
  full_plan.current_remote_version = "v2";
  full_plan.stale_remote_detected = true;
  full_plan.uploads = {{"u.md", "lh", "bh", "v1", 10}};
  // `origin` is the last member of a download and is written because it has a value here. The row
  // of bare plan items below has a download without it, and there the key is missing altogether,
  // though its other absent values are written as null.
  full_plan.downloads = {{"d.md", "rh", "bh", "rv", 20, "remote_move"}};
  full_plan.remote_deletions = {{"rd.md", "bh", "v1"}};
  full_plan.local_deletions = {{"ld.md", "bh"}};
  full_plan.advance_base = {{"ab.md", "nb", "rv"}};
  full_plan.conflicts = {full};
  full_plan.detected_moves = {{"old.md", "new.md", "ch", 5, true}};
  full_plan.unchanged_count = 3;
  // With one remote and one local deletion against a limit of 1 and bulk deletions not allowed,
  // the threshold counts as exceeded and confirmation is required. The six counted lists hold one
  // entry each, yet `totalActions` is 5, and the 3 unchanged files are not added either. A change
  // in how the summary counts will show in this row first.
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

  // Gives only the leading values of each item, so the remaining ones take their defaults. Six
  // record types share one row by being placed in a JSON array. Absent hashes, versions and sizes
  // come out as null, and a move that doesn't say otherwise is written with `isRemoteMove` false.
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

  // Empty lists are written as `[]` and the missing version as null, so the object has the same
  // keys whether or not anything was committed.
  CommitResult commit{kGoldenProject, SyncActivityStatus::Success, {}, {}, {}, std::nullopt, 0, "Nothing to do"};
  rows.push_back({"CommitResult without remote version", Json(commit),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","status":"success","committedFiles":[],)"
                  R"("deletedFiles":[],"conflicts":[],"newRemoteVersion":null,"operationsCount":0,)"
                  R"("message":"Nothing to do"})"});
  // The record is filled in its declaration order: committed files, deleted files, conflicts,
  // version, count, message. The two file lists have the same type, so different names in them are
  // what would show an exchange.
  commit = {kGoldenProject, SyncActivityStatus::Conflict, {"a.md"}, {"b.md"}, {bare}, "v9", 2, "Done"};
  rows.push_back(
      {"CommitResult with everything", Json(commit),
       R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","status":"conflict","committedFiles":["a.md"],)"
       R"("deletedFiles":["b.md"],"conflicts":[{"relativePath":"a.md","baseHash":null,"localHash":null,)"
       R"("remoteHash":null,"reason":"divergent_modifications","message":"m"}],"newRemoteVersion":"v9",)"
       R"("operationsCount":2,"message":"Done"})"});
}

// The diff and the resolution result treat absent values differently: the first writes them as
// null, the second leaves out `backupPath`.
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
  // An added line exists on one side only, so its local number is null while the remote one is 1.
  // The modified line carries both numbers, 2 and 3, and their being different shows that the
  // sides aren't swapped.
  diff.diff_lines = {{DiffLineType::Added, std::nullopt, 1, "x"}, {DiffLineType::Modified, 2, 3, "y"}};
  rows.push_back({"ConflictDiff with everything", Json(diff),
                  R"({"relativePath":"a.md","localContent":"l","remoteContent":"r","baseContent":"b",)"
                  R"("localHash":"lh","remoteHash":"rh","baseHash":"bh","reason":"divergent_creations",)"
                  R"("diffLines":[{"lineType":"added","localLineNum":null,"remoteLineNum":1,"content":"x"},)"
                  R"({"lineType":"modified","localLineNum":2,"remoteLineNum":3,"content":"y"}]})"});
  // The backup path isn't given, and its key doesn't appear at all. A reader of this JSON must
  // treat a missing key, not a null, as the sign that there is no backup.
  rows.push_back({"ConflictResolutionResult",
                  Json(ConflictResolutionResult{kGoldenProject, "a.md", "h", "keep_remote", SyncActivityStatus::Success,
                                                "Resolved by accepting remote version"}),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","relativePath":"a.md","resolvedHash":"h",)"
                  R"("choice":"keep_remote","status":"success","message":"Resolved by accepting remote version"})"});
  ConflictResolutionResult kept{kGoldenProject, "a.md", "h", "keep_remote", SyncActivityStatus::Success, "m"};
  // Set by name rather than in the braces, after which the key appears at the very end, behind
  // `message`.
  kept.backup_path = "a.md.bak.1700000000";
  rows.push_back({"ConflictResolutionResult with a backup", Json(kept),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","relativePath":"a.md","resolvedHash":"h",)"
                  R"("choice":"keep_remote","status":"success","message":"m","backupPath":"a.md.bak.1700000000"})"});
}

// Here absent optional values leave no key behind. The first row has nothing between `projectId`
// and `relativePath`, while the second puts the connection and the destination there, and the
// hashes between the decision and the times. The order is thus fixed by the record and not by the
// order in which fields were set.
void add_reconciliation_rows(std::vector<Golden>& rows) {
  ReconciliationDecision bare{
      kGoldenId,    kGoldenProject, std::nullopt, std::nullopt, "a.md", ReconciliationDecisionType::DeleteFromBoth,
      std::nullopt, std::nullopt,   std::nullopt, std::nullopt, kTime,  kMillis,
      false};
  rows.push_back({"ReconciliationDecision without optionals", Json(bare),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("relativePath":"a.md","decisionType":"delete_from_both","createdAt":"2025-03-01T10:15:30Z",)"
                  R"("updatedAt":"2025-03-01T10:15:30.250Z","isActive":false})"});
  // Starts from a copy so that the id, project, path and both times stay equal; the differences
  // between the two expected texts come from the assignments that follow.
  ReconciliationDecision full = bare;
  full.storage_connection_id = "conn";
  full.remote_destination = "owner/repo";
  full.decision_type = ReconciliationDecisionType::ApplyMoveOrRename;
  full.base_hash = "b";
  full.local_hash = "l";
  full.remote_hash = "r";
  full.remote_version_id = "v";
  // The flag is written in both states, false above and true here; it is not one of the members
  // that disappear.
  full.is_active = true;
  rows.push_back({"ReconciliationDecision with optionals", Json(full),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("storageConnectionId":"conn","remoteDestination":"owner/repo","relativePath":"a.md",)"
                  R"("decisionType":"apply_move_or_rename","baseHash":"b","localHash":"l","remoteHash":"r",)"
                  R"("remoteVersionId":"v","createdAt":"2025-03-01T10:15:30Z",)"
                  R"("updatedAt":"2025-03-01T10:15:30.250Z","isActive":true})"});
}

// The two rows also cover both written shapes of a resource type: a plain word for a built-in
// kind, and an object with the single key `custom` for a named one.
void add_context_rows(std::vector<Golden>& rows) {
  // The figures fit the content: `# Hi` with its line break is five bytes, five characters and one
  // line. In the expected text the line break appears as the escape `\n`, which the raw literal
  // holds as two characters.
  const ContextFileContent text{
      "AGENTS.md", "/home/u/p/AGENTS.md", "# Hi\n", 5, "h", ContextResourceType::file(), false, false, 1, 5};
  rows.push_back({"ContextFileContent", Json(text),
                  R"({"relativePath":"AGENTS.md","canonicalPath":"/home/u/p/AGENTS.md","content":"# Hi\n",)"
                  R"("sizeBytes":5,"contentHash":"h","resourceType":"file","isBinary":false,"isOversized":false,)"
                  R"("lineCount":1,"charCount":5})"});
  // The size of 3000000 is above the default limit of 2097152 found in the last row of the table.
  // The record shows the shape such a file takes: the real size and hash remain, while the content
  // is empty and the line and character counts are 0. Writing does not derive the flag; it is
  // given here.
  const ContextFileContent oversized{"n.md", "/p/n.md", "", 3'000'000, "h", ContextResourceType::custom("notes"),
                                     false,  true,      0,  0};
  rows.push_back({"ContextFileContent oversized with a custom type", Json(oversized),
                  R"({"relativePath":"n.md","canonicalPath":"/p/n.md","content":"","sizeBytes":3000000,)"
                  R"("contentHash":"h","resourceType":{"custom":"notes"},"isBinary":false,"isOversized":true,)"
                  R"("lineCount":0,"charCount":0})"});
}

// Each event is written as an envelope with `eventType` and a `payload`, and the alternative
// chosen inside the event decides both. The events' own optional members are left out when absent,
// which is why several of them need two rows.
void add_event_rows(std::vector<Golden>& rows) {
  using Event = CanonicalSyncEvent;
  // A std::string, so that it can be joined with the raw literals around it. Each expected text is
  // cut open just before the id and continues with the quote that closes it.
  const auto P = std::string(kGoldenProject);
  // Without a path the payload goes directly from `projectId` to `oldStatus`. The next row has the
  // path between them, and uses other statuses so that both words of each transition are checked
  // twice.
  rows.push_back(
      {"statusChanged without path",
       Json(Event{Event::StatusChanged{P, std::nullopt, FileSyncStatus::LocalOnly, FileSyncStatus::Syncing}}),
       R"({"eventType":"statusChanged","payload":{"projectId":")" + P +
           R"(","oldStatus":"local_only","newStatus":"syncing"}})"});
  rows.push_back({"statusChanged with path",
                  Json(Event{Event::StatusChanged{P, "a.md", FileSyncStatus::RemoteChanges, FileSyncStatus::Offline}}),
                  R"({"eventType":"statusChanged","payload":{"projectId":")" + P +
                      R"(","relativePath":"a.md","oldStatus":"remote_changes","newStatus":"offline"}})"});
  rows.push_back({"syncStarted", Json(Event{Event::SyncStarted{P, "github"}}),
                  R"({"eventType":"syncStarted","payload":{"projectId":")" + P + R"(","providerType":"github"}})"});
  // When present, `currentItem` stands between the phase and the counts, as the following row
  // shows. The counts 1 and 3 differ, so `completed` and `total` cannot change places unnoticed.
  rows.push_back({"syncProgress without item", Json(Event{Event::SyncProgress{P, "upload", std::nullopt, 1, 3}}),
                  R"({"eventType":"syncProgress","payload":{"projectId":")" + P +
                      R"(","phase":"upload","completed":1,"total":3}})"});
  rows.push_back({"syncProgress with item", Json(Event{Event::SyncProgress{P, "upload", "a.md", 1, 3}}),
                  R"({"eventType":"syncProgress","payload":{"projectId":")" + P +
                      R"(","phase":"upload","currentItem":"a.md","completed":1,"total":3}})"});
  rows.push_back(
      {"syncCompleted without version", Json(Event{Event::SyncCompleted{P, 2, 1, std::nullopt}}),
       R"({"eventType":"syncCompleted","payload":{"projectId":")" + P + R"(","committedCount":2,"deletedCount":1}})"});
  // The version follows the two counts when there is one. Unlike `newRemoteVersion` in a
  // CommitResult, which is written as null, it vanishes from the event when absent.
  rows.push_back({"syncCompleted with version", Json(Event{Event::SyncCompleted{P, 2, 1, "abc"}}),
                  R"({"eventType":"syncCompleted","payload":{"projectId":")" + P +
                      R"(","committedCount":2,"deletedCount":1,"newRemoteVersion":"abc"}})"});
  // Nested records keep their own rule: the event leaves out its absent members, but the conflict
  // inside it still writes `"baseHash":null`.
  const PlannedConflict conflict{"a.md", std::nullopt, "l", "r", ConflictKind::DivergentModifications, "m"};
  rows.push_back({"syncConflictDetected", Json(Event{Event::SyncConflictDetected{P, {conflict}}}),
                  R"({"eventType":"syncConflictDetected","payload":{"projectId":")" + P +
                      R"(","conflicts":[{"relativePath":"a.md","baseHash":null,"localHash":"l","remoteHash":"r",)"
                      R"("reason":"divergent_modifications","message":"m"}]}})"});
  rows.push_back({"syncError", Json(Event{Event::SyncError{P, "PROVIDER_ERROR", "boom"}}),
                  R"({"eventType":"syncError","payload":{"projectId":")" + P +
                      R"(","errorCode":"PROVIDER_ERROR","errorMessage":"boom"}})"});
}

// Two conventions meet in these rows. The canonical file and sync states leave absent members out,
// whereas the watcher, project and tray records write them as null. A writer moved from one group
// to the other would change the text the receiver gets.
void add_state_rows(std::vector<Golden>& rows) {
  // Only the project and the path are set, so the row also pins the defaults: resource type `file`
  // and status `local_only`.
  CanonicalFileState bare_file;
  bare_file.project_id = kGoldenProject;
  bare_file.relative_path = "a.md";
  rows.push_back({"CanonicalFileState without optionals", Json(bare_file),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","relativePath":"a.md",)"
                  R"("resourceType":"file","status":"local_only"})"});
  // One metadata member is filled, and the written object contains just that one; the rest leave
  // no null behind.
  ProviderMetadata metadata;
  metadata.remote_version_id = "rv";
  // The three hashes come in the order local, base, remote and have the same type. The single
  // letters l, b and r make it visible if two of them are exchanged, either here or in the writer.
  const CanonicalFileState full_file{kGoldenProject,
                                     "a.md",
                                     ContextResourceType::of(ContextResourceType::Kind::Rule),
                                     "l",
                                     "b",
                                     "r",
                                     FileSyncStatus::Conflict,
                                     12,
                                     kTime,
                                     kMillis,
                                     metadata,
                                     "oops"};
  rows.push_back({"CanonicalFileState with optionals", Json(full_file),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","relativePath":"a.md",)"
                  R"("resourceType":"rule","localHash":"l","baseHash":"b","remoteHash":"r","status":"conflict",)"
                  R"("sizeBytes":12,"localModifiedAt":"2025-03-01T10:15:30Z",)"
                  R"("lastSyncedAt":"2025-03-01T10:15:30.250Z","providerMetadata":{"remoteVersionId":"rv"},)"
                  R"("errorMessage":"oops"})"});
  // The counts are written as they were set: 1 to push and 2 to pull although the item list is
  // empty. Nothing recalculates them from the items, so whoever fills this record has to keep them
  // in step.
  CanonicalSyncState state;
  state.project_id = kGoldenProject;
  state.pending_push_count = 1;
  state.pending_pull_count = 2;
  rows.push_back({"CanonicalSyncState never synchronised", Json(state),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","overallStatus":"local_only","items":[],)"
                  R"("pendingPushCount":1,"pendingPullCount":2,"conflictCount":0})"});
  // Adding an item, a time, a provider and an error leaves `overallStatus` at its default
  // `local_only`. The optional members follow the three counts, in the same order whichever of
  // them are present.
  state.items = {bare_file};
  state.last_synced_at = kTime;
  state.active_provider = "dropbox";
  state.error_message = "e";
  rows.push_back({"CanonicalSyncState with optionals", Json(state),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","overallStatus":"local_only",)"
                  R"("items":[{"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","relativePath":"a.md",)"
                  R"("resourceType":"file","status":"local_only"}],"pendingPushCount":1,"pendingPullCount":2,)"
                  R"("conflictCount":0,"lastSyncedAt":"2025-03-01T10:15:30Z","activeProvider":"dropbox",)"
                  R"("errorMessage":"e"})"});

  // A watcher without any event writes `lastEventAt` and `lastError` as null.
  WatcherHealth health{WatcherState::Active, 2, std::nullopt, std::nullopt, 0};
  rows.push_back({"WatcherHealth without events", Json(health),
                  R"({"state":"active","watchedProjectsCount":2,"lastEventAt":null,"lastError":null,)"
                  R"("pendingQueueCount":0})"});
  // One microsecond past the second needs six digits, and they are written in full. Rounding the
  // time to milliseconds anywhere on the way would lose it.
  health = {WatcherState::Degraded, 2, at("2025-03-01T10:15:30.000001Z"), "lost", 5};
  rows.push_back({"WatcherHealth with event and error", Json(health),
                  R"({"state":"degraded","watchedProjectsCount":2,"lastEventAt":"2025-03-01T10:15:30.000001Z",)"
                  R"("lastError":"lost","pendingQueueCount":5})"});

  // The initialiser stops at the pause flag, leaving the time, the row status and the text at
  // their defaults: null, `synced` and empty. The state is `pending` at the same time, so the row
  // status is not derived from it and has to be set by the code that builds the summary.
  const ProjectSyncSummary bare_summary{kGoldenProject, "Notes", std::nullopt, ProjectSyncStatus::Pending, 3, false};
  rows.push_back({"ProjectSyncSummary without optionals", Json(bare_summary),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","projectName":"Notes",)"
                  R"("canonicalIdentity":null,"state":"pending","pendingChangesCount":3,"isPaused":false,)"
                  R"("lastSyncAt":null,"rowStatus":"synced","statusText":""})"});
  // The time lies one nanosecond past the second and is written with nine digits, the finest
  // fraction in this table.
  const ProjectSyncSummary full_summary{kGoldenProject,
                                        "Notes",
                                        "github.com/o/r",
                                        ProjectSyncStatus::Paused,
                                        0,
                                        true,
                                        at("2025-03-01T10:15:30.000000001Z"),
                                        TrayRowStatus::Paused,
                                        "\u23F8 Paused"};
  rows.push_back({"ProjectSyncSummary with optionals", Json(full_summary),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","projectName":"Notes",)"
                  R"("canonicalIdentity":"github.com/o/r","state":"paused","pendingChangesCount":0,"isPaused":true,)"
                  R"("lastSyncAt":"2025-03-01T10:15:30.000000001Z","rowStatus":"paused","statusText":")"
                  "\u23F8"
                  R"( Paused"})"});
  // The summary made above is reused as the only project, and its null members stay null inside
  // the list. The totals are independent values: one conflict is reported although the project in
  // the list says nothing about conflicts.
  rows.push_back(
      {"TrayMenuState", Json(TrayMenuState{ProjectSyncStatus::Error, "Error", 3, 1, {bare_summary}, false, true, 1}),
       R"({"aggregateState":"error","statusLabel":"Error","totalPendingChanges":3,"totalConflicts":1,)"
       R"("projects":[{"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","projectName":"Notes",)"
       R"("canonicalIdentity":null,"state":"pending","pendingChangesCount":3,"isPaused":false,)"
       R"("lastSyncAt":null,"rowStatus":"synced","statusText":""}],"isPaused":false,"isOffline":true,"projectCount":1})"});

  // The policy is written as an object with its own `type`, here without seconds because the
  // manual one has none. Three different times and the remaining pause are absent and come out as
  // null.
  ProjectSyncState sync{
      kGoldenProject, true, false,       std::nullopt, std::nullopt, SyncPolicy::manual(), NetworkState::Online, 0,
      std::nullopt,   0,    std::nullopt};
  rows.push_back({"ProjectSyncState without optionals", Json(sync),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","syncEnabled":true,"isPaused":false,)"
                  R"("pausedUntil":null,"remainingPauseSeconds":null,"syncPolicy":{"type":"manual"},)"
                  R"("networkState":"online","consecutiveFailures":0,"nextRetryAt":null,"pendingChangesCount":0,)"
                  R"("lastSyncAt":null})"});
  // A remaining pause of -5 is written with its sign, neither clamped to 0 nor turned into null,
  // so the member has to stay a signed number. The three times are not all equal, with
  // milliseconds on the retry time alone, so that one would be noticed in a wrong place.
  sync = {kGoldenProject,        true, true,    kTime, -5,   SyncPolicy::interval(300),
          NetworkState::Offline, 2,    kMillis, 4,     kTime};
  rows.push_back({"ProjectSyncState with optionals", Json(sync),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","syncEnabled":true,"isPaused":true,)"
                  R"("pausedUntil":"2025-03-01T10:15:30Z","remainingPauseSeconds":-5,)"
                  R"("syncPolicy":{"type":"interval","seconds":300},"networkState":"offline",)"
                  R"("consecutiveFailures":2,"nextRetryAt":"2025-03-01T10:15:30.250Z","pendingChangesCount":4,)"
                  R"("lastSyncAt":"2025-03-01T10:15:30Z"})"});
  // An enumeration needs no surrounding object: by itself it is a complete JSON text, quotes
  // included.
  rows.push_back({"NetworkState alone", Json(NetworkState::Offline), R"("offline")"});
}

// The preview writes its absent version and local hash as null. `localExists` is a separate
// member, so a receiver need not infer it from the hash.
void add_restore_rows(std::vector<Golden>& rows) {
  RestorePreviewItem item{"a.md", "rh", 7, kTime, false, std::nullopt, RestoreItemStatus::New};
  // The four numbers are total, new, identical and divergent files, followed by the confirmation
  // flag.
  RestorePreview preview{kGoldenProject, std::nullopt, {item}, 1, 1, 0, 0, false};
  rows.push_back({"RestorePreview without versions or local hashes", Json(preview),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","remoteManifestVersion":null,)"
                  R"("items":[{"relativePath":"a.md","remoteHash":"rh","sizeBytes":7,)"
                  R"("remoteUpdatedAt":"2025-03-01T10:15:30Z","localExists":false,"localHash":null,"status":"new"}],)"
                  R"("totalFiles":1,"newFilesCount":1,"identicalFilesCount":0,"divergentFilesCount":0,)"
                  R"("requiresConfirmation":false})"});
  // Only the version, the items and the flag are replaced. The counts stay as they were, so the
  // text still says one new and no divergent file although the item is now divergent: the writer
  // copies the counts and doesn't work them out from the items.
  preview.remote_manifest_version = "v3";
  preview.items = {{"a.md", "rh", 7, kTime, true, "lh", RestoreItemStatus::Divergent}};
  preview.requires_confirmation = true;
  rows.push_back({"RestorePreview with versions and local hashes", Json(preview),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","remoteManifestVersion":"v3",)"
                  R"("items":[{"relativePath":"a.md","remoteHash":"rh","sizeBytes":7,)"
                  R"("remoteUpdatedAt":"2025-03-01T10:15:30Z","localExists":true,"localHash":"lh",)"
                  R"("status":"divergent"}],"totalFiles":1,"newFilesCount":1,"identicalFilesCount":0,)"
                  R"("divergentFilesCount":0,"requiresConfirmation":true})"});
  // A backup is a pair of original and copy, and is written as a two-element array inside the
  // list, `["a.md","a.md.backup"]`. The position alone tells which is which, so the order of the
  // pair matters.
  rows.push_back(
      {"RestoreResult",
       Json(RestoreResult{
           kGoldenProject, {"a.md"}, {"b.md"}, {{"a.md", "a.md.backup"}}, SyncActivityStatus::Success, "Restored"}),
       R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","restoredFiles":["a.md"],)"
       R"("skippedFiles":["b.md"],"backedUpFiles":[["a.md","a.md.backup"]],"status":"success",)"
       R"("message":"Restored"})"});
  // With nothing restored the three lists are still present as `[]`, and a receiver can loop over
  // them without checking for a missing key.
  rows.push_back({"RestoreResult empty",
                  Json(RestoreResult{kGoldenProject, {}, {}, {}, SyncActivityStatus::Failed, "x"}),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","restoredFiles":[],"skippedFiles":[],)"
                  R"("backedUpFiles":[],"status":"failed","message":"x"})"});
}

// Scan results come first, then projects, presets and destinations, then copies, and finally file
// insights. The insight words are camelCase, such as `genericContext` and `projectLevel`, unlike
// the snake_case ones used for statuses here.
void add_context_result_rows(std::vector<Golden>& rows) {
  // The resource holds no canonical path of its own, so the same value can serve three scans with
  // different roots. For the root `/p` the writer produces `/p/AGENTS.md`.
  const ScannedResource resource{"AGENTS.md", ContextResourceType::file(), "h", 3, false, false, {"w"}};
  rows.push_back({"ContextScanResult",
                  Json(ContextScanResult{"/p", {resource}, {".env"}, {"link.md"}, {{"x", "symlink", "skipped"}}, 1, 3}),
                  R"({"projectRoot":"/p","resources":[{"relativePath":"AGENTS.md","canonicalPath":"/p/AGENTS.md",)"
                  R"("resourceType":"file","contentHash":"h","sizeBytes":3,"isBinary":false,"isOversized":false,)"
                  R"("warnings":["w"]}],"excludedSecrets":[".env"],"skippedSymlinks":["link.md"],)"
                  R"("warnings":[{"path":"x","warningType":"symlink","message":"skipped"}],"totalFiles":1,)"
                  R"("totalBytes":3})"});
  // The canonical path is the root's joined with the relative one: once at the file system's root,
  // and none for a result described from stored rows (no root).
  rows.push_back({"ContextScanResult at the file system's root",
                  Json(ContextScanResult{"/", {resource}, {}, {}, {}, 1, 3}),
                  R"({"projectRoot":"/","resources":[{"relativePath":"AGENTS.md","canonicalPath":"/AGENTS.md",)"
                  R"("resourceType":"file","contentHash":"h","sizeBytes":3,"isBinary":false,"isOversized":false,)"
                  R"("warnings":["w"]}],"excludedSecrets":[],"skippedSymlinks":[],"warnings":[],"totalFiles":1,)"
                  R"("totalBytes":3})"});
  // With an empty root the key is kept and its value is an empty text, neither null nor the bare
  // relative path.
  rows.push_back({"ContextScanResult of stored rows", Json(ContextScanResult{"", {resource}, {}, {}, {}, 1, 3}),
                  R"({"projectRoot":"","resources":[{"relativePath":"AGENTS.md","canonicalPath":"",)"
                  R"("resourceType":"file","contentHash":"h","sizeBytes":3,"isBinary":false,"isOversized":false,)"
                  R"("warnings":["w"]}],"excludedSecrets":[],"skippedSymlinks":[],"warnings":[],"totalFiles":1,)"
                  R"("totalBytes":3})"});
  // Outside git both the remote address and the identity are null, with their keys kept. The flags
  // `isGit` and `isRegistered` are false here and true in the next row.
  rows.push_back({"DiscoveredProject without git",
                  Json(DiscoveredProject{"p", "/p", false, std::nullopt, std::nullopt, false}),
                  R"({"name":"p","localPath":"/p","isGit":false,"gitRemoteUrl":null,"canonicalIdentity":null,)"
                  R"("isRegistered":false})"});
  rows.push_back({"DiscoveredProject with git",
                  Json(DiscoveredProject{"p", "/p", true, "git@h:o/r.git", "h/o/r", true}),
                  R"({"name":"p","localPath":"/p","isGit":true,"gitRemoteUrl":"git@h:o/r.git",)"
                  R"("canonicalIdentity":"h/o/r","isRegistered":true})"});
  rows.push_back({"ContextPreset",
                  Json(ContextPreset{PresetType::Claude, "Claude", "d", {"CLAUDE.md"}, true, {"CLAUDE.md"}}),
                  R"({"presetType":"claude","name":"Claude","description":"d","patterns":["CLAUDE.md"],)"
                  R"("isDetected":true,"detectedPaths":["CLAUDE.md"]})"});
  rows.push_back({"ContextDestination", Json(ContextDestination{".cursor/rules", "Cursor", PresetType::Cursor, "d"}),
                  R"({"folder":".cursor/rules","displayName":"Cursor","presetType":"cursor","description":"d"})"});
  // The braces end at the message, which leaves `tracked` at its default of false. It is written
  // even so, while the absent source, file, content and hash are written as null.
  rows.push_back(
      {"ResourceCopyResult without optionals",
       Json(ResourceCopyResult{CopyStatus::CollisionDetected, std::nullopt, "/t/a.md", std::nullopt, std::nullopt,
                               std::nullopt, "exists"}),
       R"({"status":"collision_detected","sourcePath":null,"destinationPath":"/t/a.md",)"
       R"("createdFile":null,"existingContent":null,"existingHash":null,"message":"exists","tracked":false})"});
  const ContextFileContent created{"a.md", "/t/a.md", "x", 1, "h", ContextResourceType::file(), false, false, 1, 1};
  // The created file is written in full as a nested object, with the same keys as a
  // ContextFileContent row. Old content and old hash are separate members next to it, so a single
  // result can describe the file before and after.
  rows.push_back({"ResourceCopyResult with optionals",
                  Json(ResourceCopyResult{CopyStatus::Success, "/s/a.md", "/t/a.md", created, "old", "e", "ok", true}),
                  R"({"status":"success","sourcePath":"/s/a.md","destinationPath":"/t/a.md",)"
                  R"("createdFile":{"relativePath":"a.md","canonicalPath":"/t/a.md","content":"x","sizeBytes":1,)"
                  R"("contentHash":"h","resourceType":"file","isBinary":false,"isOversized":false,"lineCount":1,)"
                  R"("charCount":1},"existingContent":"old","existingHash":"e","message":"ok","tracked":true})"});
  // The skipped path appears twice, once in the plain list and once with its reason. Both are
  // stored separately, so a builder of this record must add to both.
  rows.push_back({"FolderCopyResult", Json(FolderCopyResult{"/s", "/t", "/tp", 1, 1, {"a"}, {"b"}, "m", {{"b", "r"}}}),
                  R"({"sourceFolder":"/s","targetFolder":"/t","targetProjectPath":"/tp","filesCopied":1,)"
                  R"("filesSkipped":1,"copiedFiles":["a"],"skippedFiles":["b"],"message":"m",)"
                  R"("skipReasons":[{"relativePath":"b","reason":"r"}]})"});
  ContextFileInsight insight{"a.md", ContextFileType::GenericContext, "agents", ContextScope::ProjectLevel};
  // The four numbers are lines, characters, words and headings. The initialiser above ends at the
  // scope, and the lists it doesn't mention are written as `[]`, with the purpose as null.
  insight.stats = {1, 2, 3, 0};
  rows.push_back({"ContextFileInsight without purpose", Json(insight),
                  R"({"relativePath":"a.md","fileType":"genericContext","convention":"agents","scope":"projectLevel",)"
                  R"("purpose":null,"triggers":[],"globs":[],"isExplicitConfig":false,"heuristics":[],"headings":[],)"
                  R"("stats":{"lineCount":1,"charCount":2,"wordCount":3,"headingCount":0},"relatedFiles":[]})"});
  // Gives each list one entry with a different text, so that an exchange among triggers, globs,
  // heuristics and related files would show. A heading consists of its level, title and line
  // number; level and line are both 1 here, so the row doesn't tell these two apart.
  insight = {"r.md",       ContextFileType::Rule,
             "cursor",     ContextScope::FileScoped,
             "p",          {"t"},
             {"*.ts"},     true,
             {"h"},        {{1, "Title", 1}},
             {1, 2, 3, 1}, {"x.md"}};
  rows.push_back({"ContextFileInsight with purpose", Json(insight),
                  R"({"relativePath":"r.md","fileType":"rule","convention":"cursor","scope":"fileScoped",)"
                  R"("purpose":"p","triggers":["t"],"globs":["*.ts"],"isExplicitConfig":true,"heuristics":["h"],)"
                  R"("headings":[{"level":1,"title":"Title","lineNumber":1}],)"
                  R"("stats":{"lineCount":1,"charCount":2,"wordCount":3,"headingCount":1},"relatedFiles":["x.md"]})"});
}

// These records use snake_case keys such as `avatar_url` and `full_name`, not the camelCase of the
// rows before. The spelling is the same as in GitHub's own answers, and GitHubRepo is read from
// such text as well, so the keys must agree in both directions.
void add_github_rows(std::vector<Golden>& rows) {
  rows.push_back({"GitHubUser without optionals", Json(GitHubUser{"octo", 7}),
                  R"({"login":"octo","id":7,"name":null,"avatar_url":null,"email":null})"});
  rows.push_back({"GitHubUser with optionals", Json(GitHubUser{"octo", 7, "Octo", "https://a", "o@x"}),
                  R"({"login":"octo","id":7,"name":"Octo","avatar_url":"https://a","email":"o@x"})"});
  // The four values given are the ones a repository must have. The remaining members are written
  // as null, the permissions included, rather than as an object full of false flags.
  rows.push_back({"GitHubRepo without optionals", Json(GitHubRepo{1, "r", "o/r", true}),
                  R"({"id":1,"name":"r","full_name":"o/r","private":true,"default_branch":null,"description":null,)"
                  R"("html_url":null,"permissions":null})"});
  rows.push_back(
      {"GitHubRepo with optionals",
       Json(GitHubRepo{1, "r", "o/r", false, "main", "d", "https://h", GitHubRepoPermissions{true, true, false}}),
       R"({"id":1,"name":"r","full_name":"o/r","private":false,"default_branch":"main","description":"d",)"
       R"("html_url":"https://h","permissions":{"admin":true,"push":true,"pull":false}})"});
  // A request leaves out an absent description instead of sending null, in contrast to the user
  // and repository records above. `auto_init` is written even when it was not given, as false.
  rows.push_back({"GitHubCreateRepoRequest without description", Json(GitHubCreateRepoRequest{"r", true}),
                  R"({"name":"r","private":true,"auto_init":false})"});
  rows.push_back({"GitHubCreateRepoRequest with description", Json(GitHubCreateRepoRequest{"r", false, "d", true}),
                  R"({"name":"r","private":false,"description":"d","auto_init":true})"});

  using Status = DeviceFlowPollResult::Status;
  rows.push_back(
      {"DeviceFlowPollResult pending", Json(DeviceFlowPollResult{Status::Pending}), R"({"status":"pending"})"});
  rows.push_back(
      {"DeviceFlowPollResult slow_down", Json(DeviceFlowPollResult{Status::SlowDown}), R"({"status":"slow_down"})"});
  // An access token is supplied, yet only the status comes out. Without an expiry there is no
  // `expires_in` key either, so complete looks just like pending apart from the word.
  rows.push_back({"DeviceFlowPollResult complete without expiry keeps tokens in",
                  Json(DeviceFlowPollResult{Status::Complete, "gho_secret"}), R"({"status":"complete"})"});
  // Of the three values only the lifetime of 28800 is written. A new member added to this writer
  // has to keep both token rows unchanged.
  rows.push_back({"DeviceFlowPollResult complete with expiry keeps tokens in",
                  Json(DeviceFlowPollResult{Status::Complete, "gho_secret", "ghr_secret", 28800}),
                  R"({"status":"complete","expires_in":28800})"});
  rows.push_back(
      {"DeviceFlowPollResult expired", Json(DeviceFlowPollResult{Status::Expired}), R"({"status":"expired"})"});
  rows.push_back({"DeviceFlowPollResult denied", Json(DeviceFlowPollResult{Status::Denied}), R"({"status":"denied"})"});
  // The message is the fifth member, so the token, the refresh token and the expiry before it must
  // be filled with empty values to reach it. Only `message` is written besides the status.
  rows.push_back({"DeviceFlowPollResult error",
                  Json(DeviceFlowPollResult{Status::Error, "", std::nullopt, std::nullopt, "bad code"}),
                  R"({"status":"error","message":"bad code"})"});
}

// Key style depends on the record: provider status and switch results use camelCase, while the
// repository probe writes `project_ids`.
void add_connection_rows(std::vector<Golden>& rows) {
  // An unset timeout is written as null, a set one as a bare number, as in the second row with 20.
  rows.push_back({"ProviderConfigStatus",
                  Json(ProviderConfigStatus{ProviderType::GoogleDrive, false, "Not set", "d", std::nullopt}),
                  R"({"providerType":"google_drive","isConfigured":false,"statusLabel":"Not set","details":"d",)"
                  R"("requestTimeoutSeconds":null})"});
  rows.push_back({"ProviderConfigStatus with a request timeout",
                  Json(ProviderConfigStatus{ProviderType::GitHub, true, "Set", "d", 20}),
                  R"({"providerType":"github","isConfigured":true,"statusLabel":"Set","details":"d",)"
                  R"("requestTimeoutSeconds":20})"});
  rows.push_back({"ProviderSwitchResult",
                  Json(ProviderSwitchResult{true, kGoldenProject, kGoldenId, MigrationMode::StartFresh, 0, "ok"}),
                  R"({"success":true,"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("newStorageConnectionId":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","migrationMode":"start_fresh",)"
                  R"("migratedFileCount":0,"message":"ok"})"});
  rows.push_back({"OAuthStartInfo", Json(OAuthStartInfo{"https://auth", "v", "s"}),
                  R"({"authorizationUrl":"https://auth","codeVerifier":"v","state":"s"})"});
  // A new repository has nothing but its `type`. The existing one adds `project_ids`, so a
  // receiver has to look at `type` before it reads the list.
  rows.push_back(
      {"GitHubRepositoryProbe brand new", Json(GitHubRepositoryProbe::brand_new()), R"({"type":"brand_new"})"});
  rows.push_back({"GitHubRepositoryProbe existing", Json(GitHubRepositoryProbe::existing({"k1", "k2"})),
                  R"({"type":"existing_marrowquill_repo","project_ids":["k1","k2"]})"});
  // The outer `status` is an object that holds the poll result, which has a `status` of its own;
  // the word therefore sits two levels deep. The connection and the user are null until sign-in is
  // complete.
  rows.push_back({"GitHubConnectResult pending", Json(GitHubConnectResult{{DeviceFlowPollResult::Status::Pending}}),
                  R"({"status":{"status":"pending"},"connection":null,"user":null})"});
  const StorageConnection connection{kGoldenId, ProviderType::GitHub, "octo", "o/r", true, kTime, kTime};
  // The expected text takes the connection from its own writer, so this row checks where the
  // connection stands and not how it looks. What it does fix is that the tokens stay out of the
  // nested status too.
  rows.push_back(
      {"GitHubConnectResult complete",
       Json(GitHubConnectResult{
           {DeviceFlowPollResult::Status::Complete, "gho_secret", "ghr_secret"}, connection, GitHubUser{"octo", 7}}),
       R"({"status":{"status":"complete"},"connection":)" + connection.to_json_value().dump() +
           R"(,"user":{"login":"octo","id":7,"name":null,"avatar_url":null,"email":null}})"});
}

// The constant version, paths and ids are sample values passed in by the rows themselves. The
// iCloud row is the exception: it asks the program for its answer and compares the exact sentence.
void add_command_rows(std::vector<Golden>& rows) {
  rows.push_back({"AppInfo", Json(AppInfo{"Marrowquill", "0.1.17", kGoldenId, "/d"}),
                  R"({"name":"Marrowquill","version":"0.1.17","deviceId":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e",)"
                  R"("dataDir":"/d"})"});
  // Writing this record can fail, because its paths may not be valid UTF-8, and so it returns a
  // result. `value()` would throw on a failure and end the test while the table is still being
  // built.
  rows.push_back({"AppConfig", to_json_value(AppConfig{"/d", "/d/marrowquill.db", "/d/logs", kGoldenId}).value(),
                  R"({"dataDir":"/d","dbPath":"/d/marrowquill.db","logDir":"/d/logs",)"
                  R"("deviceId":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e"})"});
  rows.push_back({"AppUpdateInfo", Json(AppUpdateInfo{"deb", false, "0.1.17", "https://dl"}),
                  R"({"packageType":"deb","supportsInAppUpdate":false,"currentVersion":"0.1.17",)"
                  R"("downloadUrl":"https://dl"})"});
  // The expected text is the one for Linux, so this row holds only where `for_this_platform` gives
  // that answer.
  rows.push_back({"ICloudPlatformStatus", Json(ICloudPlatformStatus::for_this_platform()),
                  R"({"status":"platform_not_supported","message":"iCloud Drive is only supported on macOS. )"
                  R"(On Linux, choose another storage provider, such as GitHub.","isSupported":false})"});
  rows.push_back({"DatabaseStatus", Json(DatabaseStatus{true, 8, "/d/marrowquill.db"}),
                  R"({"isConnected":true,"schemaVersion":8,"dbPath":"/d/marrowquill.db"})"});
  // The version and the counts run from 1 to 6, all different, so that no two of them can be
  // exchanged without changing the text.
  rows.push_back({"ManifestRebuildResult",
                  Json(ManifestRebuildResult{kGoldenProject, "p", 1, 2, 3, 4, 5, 6, "success", "m"}),
                  R"({"projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","projectName":"p","cloudManifestVersion":1,)"
                  R"("trackedResourcesFound":2,"fileStatesRebuilt":3,"diskFilesMatched":4,"diskFilesMissing":5,)"
                  R"("pendingChangesCleared":6,"status":"success","message":"m"})"});
  // Absent data is written as null for a tray action. The shortcut results below look almost alike
  // but leave the key out, and they also name the action `actionId` instead of `action`.
  rows.push_back({"TrayActionResult without data", Json(TrayActionResult{"pause_all", true, "Paused"}),
                  R"({"action":"pause_all","success":true,"message":"Paused","data":null})"});
  // The nested braces make a JSON object with the key `count`. Whatever JSON value is given is
  // placed in the result unchanged; the shortcut row with data uses a bare 3 to show that it need
  // not be an object.
  rows.push_back({"TrayActionResult with data", Json(TrayActionResult{"sync_all", true, "ok", Json{{"count", 2}}}),
                  R"({"action":"sync_all","success":true,"message":"ok","data":{"count":2}})"});
  rows.push_back({"ShortcutActionResult without data", Json(ShortcutActionResult{"sync_now", false, "busy"}),
                  R"({"actionId":"sync_now","success":false,"message":"busy"})"});
  rows.push_back({"ShortcutActionResult with data", Json(ShortcutActionResult{"sync_now", true, "ok", Json(3)}),
                  R"({"actionId":"sync_now","success":true,"message":"ok","data":3})"});
}

// Nearly all absent values here are null with the key kept, since a diagnostics record is meant to
// show what was not known. The table counts are the one part that is an empty object when nothing
// was counted.
void add_diagnostics_rows(std::vector<Golden>& rows) {
  SystemInfo system{"Marrowquill", "0.1.17", std::nullopt, "linux", "12", "x86_64", kGoldenId, "/d", 9};
  rows.push_back({"SystemInfo without commit hash", Json(system),
                  R"({"appName":"Marrowquill","appVersion":"0.1.17","commitHash":null,"osType":"linux",)"
                  R"("osVersion":"12","platformArch":"x86_64","deviceId":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e",)"
                  R"("dataDir":"/d","uptimeSeconds":9})"});
  // Changes one field after the first row was pushed, so the two expected texts differ only in
  // `commitHash`.
  system.commit_hash = "abc";
  rows.push_back({"SystemInfo with commit hash", Json(system),
                  R"({"appName":"Marrowquill","appVersion":"0.1.17","commitHash":"abc","osType":"linux",)"
                  R"("osVersion":"12","platformArch":"x86_64","deviceId":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e",)"
                  R"("dataDir":"/d","uptimeSeconds":9})"});
  rows.push_back({"DatabaseDiagnostics without counts or backup",
                  Json(DatabaseDiagnostics{true, "/d/m.db", 4096, 8, true, "ok"}),
                  R"({"isConnected":true,"dbPath":"/d/m.db","fileSizeBytes":4096,"schemaVersion":8,)"
                  R"("integrityOk":true,"integrityMessage":"ok","tableCounts":{},"lastBackupPath":null})"});
  // The counts become an object with the table name as the key. The integrity flag and message are
  // the opposite of the row before, which shows that both are written from the record.
  rows.push_back({"DatabaseDiagnostics with counts and backup",
                  Json(DatabaseDiagnostics{true, "/d/m.db", 4096, 8, false, "bad", {{"pending_changes", 3}}, "/b"}),
                  R"({"isConnected":true,"dbPath":"/d/m.db","fileSizeBytes":4096,"schemaVersion":8,)"
                  R"("integrityOk":false,"integrityMessage":"bad","tableCounts":{"pending_changes":3},)"
                  R"("lastBackupPath":"/b"})"});
  // A default record is already complete: both flags false and the other members null. No field
  // has to be set to describe a missing connection.
  rows.push_back({"ProviderDiagnostics without connection", Json(ProviderDiagnostics{}),
                  R"({"hasActiveConnection":false,"providerType":null,"accountName":null,"destinationPath":null,)"
                  R"("isConnected":false,"lastError":null,"rateLimitRemaining":null,"rateLimitReset":null})"});
  rows.push_back({"ProviderDiagnostics with connection",
                  Json(ProviderDiagnostics{true, "github", "octo", "o/r", true, "e", 4999, "soon"}),
                  R"({"hasActiveConnection":true,"providerType":"github","accountName":"octo","destinationPath":"o/r",)"
                  R"("isConnected":true,"lastError":"e","rateLimitRemaining":4999,"rateLimitReset":"soon"})"});
  // The policy is stored here as readable text, `Interval { seconds: 300 }`, whereas
  // ProjectSyncState writes the same policy as an object with `type` and `seconds`. It must not be
  // parsed as JSON. The counts 1, 2 and 3 are contexts, file states and pending changes.
  const ProjectSummary project{
      kGoldenProject, "p", std::nullopt, "/p", SyncPolicy::interval(300).summary_text(), true, false, 1, 2, 3};
  rows.push_back({"ProjectSummary without identity", Json(project),
                  R"({"id":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d","name":"p","canonicalIdentity":null,)"
                  R"("localPath":"/p","syncPolicy":"Interval { seconds: 300 }","syncEnabled":true,"isPaused":false,)"
                  R"("trackedContextCount":1,"fileStateCount":2,"pendingChangeCount":3})"});
  // The change has the content hash "h", but the view below has no such member and drops it.
  const PendingChange change{kGoldenId, kGoldenProject, "a.md", ChangeType::Create,
                             "h",       kTime,          1,      PendingChangeStatus::Processing};
  // The project name isn't part of a pending change and is passed in separately. The change type
  // is written as `Create`, with a capital, while the status stays lower-case as `processing`; in
  // PendingChange's own form both are lower-case.
  rows.push_back({"PendingChangeView", Json(PendingChangeView::of(change, "p")),
                  R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","projectId":"0d9a7c6b-5e4f-4a3b-9c2d-1e0f9a8b7c6d",)"
                  R"("projectName":"p","relativePath":"a.md","changeType":"Create",)"
                  R"("detectedAt":"2025-03-01T10:15:30Z","retryCount":1,"status":"processing"})"});
}

// Collects the rows afresh for each call. The groups don't depend on each other, so their order
// only decides the order in which mismatches are printed. A new group has to be called here, or
// its rows are never compared.
std::vector<Golden> golden_table() {
  std::vector<Golden> rows;
  add_sync_state_rows(rows);
  add_plan_rows(rows);
  add_conflict_rows(rows);
  add_reconciliation_rows(rows);
  add_context_rows(rows);
  add_event_rows(rows);
  add_state_rows(rows);
  add_restore_rows(rows);
  add_context_result_rows(rows);
  add_github_rows(rows);
  add_connection_rows(rows);
  add_command_rows(rows);
  add_diagnostics_rows(rows);
  // Fixes the defaults themselves, including the order of the include patterns, which is part of
  // the compared text. The size limit of 2097152 bytes is 2 × 1024 × 1024. Both built-in exclusion
  // groups are on while the list of extra excludes is empty.
  rows.push_back({"ContextSelection default", Json(ContextSelection::default_selection()),
                  R"({"includePatterns":[".agents/**/*","AGENTS.md",".cursor/rules/**/*",".cursorrules",)"
                  R"(".github/instructions/**/*",".github/copilot-instructions.md",".claude/**/*","CLAUDE.md",)"
                  R"("GEMINI.md"],"excludePatterns":[],"includeDefaultSecretExclusions":true,)"
                  R"("includeDefaultBuildExclusions":true,"maxFileSizeBytes":2097152})"});
  return rows;
}

// Compares text rather than parsed JSON on purpose of the format: the order of keys, null as
// opposed to a missing key, and the number of fraction digits all count. A mismatch is reported
// with the row's name and the loop goes on, so one run shows each record that has changed.
TEST(RecordsGoldenTest, EveryRecordWritesItsExactCompactForm) {
  for (const auto& row : golden_table()) {
    EXPECT_EQ(json::to_compact_text(row.value), row.expected) << row.name;
  }
}

// These helpers return text directly and can refuse, hence the `value()` calls. An empty list
// gives `[]`, not an empty text or null, so the output can be parsed as JSON in that case too.
TEST(RecordsGoldenTest, ListHelpersWriteCompactArrays) {
  EXPECT_EQ(paths_to_json({"a.md", "b/c.md"}).value(), R"(["a.md","b/c.md"])");
  EXPECT_EQ(paths_to_json({}).value(), "[]");
  // Local and remote are deliberately different in kind, one a hash and the other absent, so the
  // list form shows both a value and a null in the same conflict.
  const PlannedConflict conflict{"a.md", std::nullopt, "l", std::nullopt, ConflictKind::LocalDeletedRemoteModified,
                                 "m"};
  EXPECT_EQ(conflicts_to_json({conflict}).value(),
            R"([{"relativePath":"a.md","baseHash":null,"localHash":"l","remoteHash":null,)"
            R"("reason":"local_deleted_remote_modified","message":"m"}])");
}

}  // namespace
}  // namespace mq::model
