/*
 * Checks how a file's sync status follows from its base, local and remote hashes and the pending,
 * syncing and offline flags, and how file statuses combine into one project status. The tests
 * climb in layers: a table drives the classifier alone, hand-made items drive the aggregation, and
 * a temporary project with a real folder and database drives the builders that gather those inputs
 * themselves. The later tests set up disk contents, file states, queued changes and recorded
 * activity first, then ask for the state, as each call reflects what is stored at that moment.
 */
#include "core/service/sync/sync_status.h"

#include "core/model/reconciliation.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "support/result_assertions.h"
#include "support/sync_project.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mq::service {
namespace {

using model::FileSyncStatus;
using Hash = std::optional<std::string>;

// These constants must stay above kStatusRows: the table copies them during static initialisation,
// which runs in order of definition within one source file.
const Hash kNone = std::nullopt;
// Sixty-four characters from the hex alphabet have the shape of a SHA-256 digest, so these stand
// in for real hashes where the format is checked; "not-a-hash" further down is refused.
const Hash kA = std::string(64, 'a');
const Hash kB = std::string(64, 'b');
const Hash kC = std::string(64, 'c');
constexpr std::string_view kStatusProjectId = testing::SyncProject::kProjectId;

struct StatusRow {
  // Becomes part of the generated test's name, so it has to be unique in the table and hold only
  // letters, digits and underscores, or GoogleTest rejects the suite.
  const char* name;
  Hash base;
  Hash local;
  Hash remote;
  bool pending;
  bool syncing;
  bool offline;
  FileSyncStatus expected;
};

class FileSyncStatusTest : public ::testing::TestWithParam<StatusRow> {};

TEST_P(FileSyncStatusTest, FirstMatchingRuleDecides) {
  const StatusRow& row = GetParam();
  // Three hashes followed by three flags, each group of one type: swapping two arguments still
  // compiles, and only rows with differing values would show it.
  EXPECT_EQ(classify_file_sync_status(row.base, row.local, row.remote, row.pending, row.syncing, row.offline),
            row.expected);
}

// Columns after the name are base, local, remote, pending, syncing, offline. Several rows come in
// pairs that differ only in pending: with base and local at kA and remote at kB, the file is
// RemoteChanges, but a queued local change makes it a Conflict. Equal sides are not always Synced:
// both at kB over base kA is, while both absent over base kA is a Conflict.
const StatusRow kStatusRows[] = {
    {"syncing_beats_offline", kA, kB, kC, true, true, true, FileSyncStatus::Syncing},
    {"offline", kA, kA, kA, false, false, true, FileSyncStatus::Offline},
    {"nothing_anywhere", kNone, kNone, kNone, false, false, false, FileSyncStatus::Synced},
    {"new_remote_file", kNone, kNone, kA, false, false, false, FileSyncStatus::RemoteChanges},
    {"new_local_file", kNone, kA, kNone, false, false, false, FileSyncStatus::LocalOnly},
    {"new_local_file_pending", kNone, kA, kNone, true, false, false, FileSyncStatus::LocalChanges},
    {"created_alike", kNone, kA, kA, false, false, false, FileSyncStatus::Synced},
    {"created_differently", kNone, kA, kB, false, false, false, FileSyncStatus::Conflict},
    {"remote_gone", kA, kA, kNone, false, false, false, FileSyncStatus::RemoteChanges},
    {"remote_gone_pending", kA, kA, kNone, true, false, false, FileSyncStatus::Conflict},
    {"in_sync", kA, kA, kA, false, false, false, FileSyncStatus::Synced},
    {"in_sync_pending", kA, kA, kA, true, false, false, FileSyncStatus::LocalChanges},
    {"remote_edited", kA, kA, kB, false, false, false, FileSyncStatus::RemoteChanges},
    {"remote_edited_pending", kA, kA, kB, true, false, false, FileSyncStatus::Conflict},
    {"deleted_both", kA, kNone, kNone, false, false, false, FileSyncStatus::Conflict},
    {"edited_locally_remote_gone", kA, kB, kNone, false, false, false, FileSyncStatus::Conflict},
    {"edited_locally", kA, kB, kA, false, false, false, FileSyncStatus::LocalChanges},
    {"deleted_locally", kA, kNone, kA, false, false, false, FileSyncStatus::LocalChanges},
    {"deleted_locally_remote_edited", kA, kNone, kB, false, false, false, FileSyncStatus::Conflict},
    {"same_edit_both", kA, kB, kB, false, false, false, FileSyncStatus::Synced},
    {"divergent_edits", kA, kB, kC, true, false, false, FileSyncStatus::Conflict},
};
INSTANTIATE_TEST_SUITE_P(EveryRule, FileSyncStatusTest, ::testing::ValuesIn(kStatusRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets the status directly instead of deriving it from hashes, so the aggregation tests do not
// depend on the classifier's rules.
model::CanonicalFileState item(std::string path, FileSyncStatus status,
                               std::optional<util::Timestamp> last_synced = std::nullopt) {
  auto state = create_canonical_file_state(kStatusProjectId, path, model::ContextResourceType::file()).value();
  state.status = status;
  state.last_synced_at = last_synced;
  return state;
}

TEST(CanonicalSyncStateTest, CountsItemsAndDerivesTheOverallStatus) {
  using S = FileSyncStatus;
  struct Row {
    const char* name;
    std::vector<S> items;
    bool syncing;
    bool offline;
    std::optional<std::string> error;
    S overall;
  };
  // Neighbouring rows establish the precedence one step at a time: Error over Syncing, Offline,
  // Conflict, LocalChanges and then RemoteChanges. LocalOnly and RemoteChanges are each also shown
  // to outrank Synced.
  const Row rows[] = {
      {"no_items", {}, false, false, {}, S::Synced},
      {"all_synced", {S::Synced, S::Synced}, false, false, {}, S::Synced},
      {"synced_and_local_only", {S::Synced, S::LocalOnly}, false, false, {}, S::LocalOnly},
      {"pull_pending", {S::Synced, S::RemoteChanges}, false, false, {}, S::RemoteChanges},
      {"push_beats_pull", {S::RemoteChanges, S::LocalChanges}, false, false, {}, S::LocalChanges},
      {"conflict_beats_push", {S::LocalChanges, S::Conflict}, false, false, {}, S::Conflict},
      {"offline_beats_conflict", {S::Conflict}, false, true, {}, S::Offline},
      {"syncing_beats_offline", {S::Conflict}, true, true, {}, S::Syncing},
      {"error_beats_everything", {S::Conflict}, true, true, "boom", S::Error},
  };
  for (const auto& row : rows) {
    // The rows share one test body, so a failure would not say which row it came from without
    // this.
    SCOPED_TRACE(row.name);
    std::vector<model::CanonicalFileState> items;
    for (size_t i = 0; i < row.items.size(); ++i) items.push_back(item(fmt::format("f{}.md", i), row.items[i]));
    const auto state =
        ASSERT_OK(create_canonical_sync_state(kStatusProjectId, items, row.syncing, row.offline, "github", row.error));
    EXPECT_EQ(state.overall_status, row.overall);
    // The expected counts come from the items alone, so they hold whatever the overall status is:
    // "error_beats_everything" still has a conflict count of 1. LocalOnly is not a pending push,
    // so "synced_and_local_only" expects 0 here.
    EXPECT_EQ(state.pending_push_count, std::count(row.items.begin(), row.items.end(), S::LocalChanges));
    EXPECT_EQ(state.pending_pull_count, std::count(row.items.begin(), row.items.end(), S::RemoteChanges));
    EXPECT_EQ(state.conflict_count, std::count(row.items.begin(), row.items.end(), S::Conflict));
    EXPECT_EQ(state.error_message, row.error);
    EXPECT_EQ(state.active_provider, "github");
  }
}

TEST(CanonicalSyncStateTest, KeepsTheLatestSyncTimeAndRefusesBadItems) {
  const auto ten = util::parse_rfc3339("2026-03-01T10:00:00Z").value();
  const auto eleven = util::parse_rfc3339("2026-03-01T11:00:00Z").value();
  // The later time comes first, so code that simply kept the last item's time would yield ten and
  // fail.
  auto state = ASSERT_OK(create_canonical_sync_state(
      kStatusProjectId, {item("a.md", FileSyncStatus::Synced, eleven), item("b.md", FileSyncStatus::Synced, ten)},
      false, false, std::nullopt, std::nullopt));
  EXPECT_EQ(state.last_synced_at, eleven);

  auto bad_hash = item("a.md", FileSyncStatus::Synced);
  // Set after the item was created, so it is the aggregation that has to check the hash.
  bad_hash.remote_hash = "not-a-hash";
  EXPECT_ERROR(create_canonical_sync_state(kStatusProjectId, {bad_hash}, false, false, std::nullopt, std::nullopt),
               ErrorCode::ValidationError, "Invalid SHA-256 hash format: 'not-a-hash'");
  // An empty item list is accepted with a valid project ID, as the "no_items" row shows, so the
  // refusal here is due to "nope".
  EXPECT_ERROR_CODE(create_canonical_sync_state("nope", {}, false, false, std::nullopt, std::nullopt),
                    ErrorCode::ValidationError);
  EXPECT_FALSE(
      create_canonical_file_state(kStatusProjectId, "../escape.md", model::ContextResourceType::file()).has_value());
}

// GoogleTest builds a new fixture for each test, so the project in p_ and its changes are not
// carried from one test to the next.
class CanonicalStateOfProjectTest : public ::testing::Test {
 protected:
  void add_decision(std::string_view path, model::ReconciliationDecisionType type, Hash local, Hash remote) {
    auto decision = model::ReconciliationDecision::create(kStatusProjectId, path, type, std::nullopt, std::nullopt,
                                                          std::nullopt, local, remote, std::nullopt)
                        .value();
    ASSERT_OK(p_.container().with_database(
        [&](storage::Database& db) { return storage::ReconciliationDecisionRepository::upsert(db, decision); }));
  }
  // Keyed by path, so a comparison ignores item order yet still fails on a missing or an extra
  // path.
  std::map<std::string, FileSyncStatus> statuses(const model::CanonicalSyncState& state) {
    std::map<std::string, FileSyncStatus> out;
    for (const auto& i : state.items) out[i.relative_path] = i.status;
    return out;
  }
  testing::SyncProject p_;
};

TEST_F(CanonicalStateOfProjectTest, ClassifiesEveryPathAndAppliesKeepOnlyDecisions) {
  const std::string synced = p_.write("AGENTS.md", "agents");
  p_.add_file_state("AGENTS.md", synced, synced, "rev-1");
  const std::string kept = p_.write("CLAUDE.md", "local only");
  const std::string kept_pending = p_.write("GEMINI.md", "local only, pending");
  p_.add_pending("GEMINI.md", model::ChangeType::Create, kept_pending);
  // CLAUDE.md and GEMINI.md both exist only locally under the same decision; the queued Create is
  // what turns GEMINI.md from LocalOnly into LocalChanges.
  add_decision("CLAUDE.md", model::ReconciliationDecisionType::KeepLocalOnly, kept, kNone);
  add_decision("GEMINI.md", model::ReconciliationDecisionType::KeepLocalOnly, kept_pending, kNone);
  // The decision names the same hash, kB, that the manifest lists. That path therefore counts as
  // Synced, while new.md, equally absent here but without a decision, is RemoteChanges.
  add_decision("remote-only.md", model::ReconciliationDecisionType::KeepRemoteOnly, kNone, kB);
  auto manifest = testing::SyncProject::manifest({{"AGENTS.md", synced}, {"remote-only.md", *kB}, {"new.md", *kC}});

  const auto state = ASSERT_OK(
      build_canonical_sync_state(p_.container(), p_.project(), manifest, false, false, std::nullopt, std::nullopt));
  const std::map<std::string, FileSyncStatus> expected = {
      {"AGENTS.md", FileSyncStatus::Synced},       {"CLAUDE.md", FileSyncStatus::LocalOnly},
      {"GEMINI.md", FileSyncStatus::LocalChanges}, {"new.md", FileSyncStatus::RemoteChanges},
      {"remote-only.md", FileSyncStatus::Synced},
  };
  EXPECT_EQ(statuses(state), expected);
  // GEMINI.md decides this: LocalChanges outranks the RemoteChanges of new.md.
  EXPECT_EQ(state.overall_status, FileSyncStatus::LocalChanges);
  // Relies on AGENTS.md being the first item; a new path that sorts before it would shift the
  // index.
  EXPECT_TRUE(state.items[0].last_synced_at.has_value());
  EXPECT_EQ(state.items[0].base_hash, synced);
}

TEST_F(CanonicalStateOfProjectTest, ContainerStateShowsLocalEditsSyncingAndPause) {
  const std::string base = p_.write("AGENTS.md", "before");
  p_.add_file_state("AGENTS.md", base, base, "rev-1");
  // The file state keeps the hash of "before" and no change is queued, so the edit can only be
  // noticed from the file's contents.
  p_.write("AGENTS.md", "after");

  auto state = ASSERT_OK(get_canonical_sync_state(p_.container(), kStatusProjectId));
  ASSERT_EQ(state.items.size(), 1U);
  EXPECT_EQ(state.items[0].status, FileSyncStatus::LocalChanges);

  {
    // The project counts as syncing while the guard lives. The block must end before the pause is
    // tested, since Syncing beats Offline and would hide it.
    auto guard = p_.container().try_begin_project_sync(kStatusProjectId);
    ASSERT_TRUE(guard.has_value());
    state = ASSERT_OK(get_canonical_sync_state(p_.container(), kStatusProjectId));
    EXPECT_EQ(state.overall_status, FileSyncStatus::Syncing);
  }
  // A date far ahead keeps the pause from running out.
  p_.exec("UPDATE projects SET paused_until = '2200-01-01T00:00:00+00:00'");
  state = ASSERT_OK(get_canonical_sync_state(p_.container(), kStatusProjectId));
  EXPECT_EQ(state.overall_status, FileSyncStatus::Offline);
  // The pause also covers the single item, hiding its local edit.
  EXPECT_EQ(state.items[0].status, FileSyncStatus::Offline);
  // A well-formed ID that matches no project, so the answer is NotFound and not a format error.
  EXPECT_ERROR(get_canonical_sync_state(p_.container(), "22222222-2222-4222-8222-222222222222"), ErrorCode::NotFound,
               "Project not found with ID '22222222-2222-4222-8222-222222222222'");
}

// Fault: a queued deletion of a file never synchronised and gone from disk was reported as a
// "synced" file.
TEST_F(CanonicalStateOfProjectTest, ContainerStateLeavesOutAPathNoSideHolds) {
  const std::string agents = p_.write("AGENTS.md", "agents");
  p_.add_file_state("AGENTS.md", agents, agents, "rev-1");
  // CLAUDE.md has no file on disk and no file state, so the queued deletion is the only trace of
  // it.
  p_.add_pending("CLAUDE.md", model::ChangeType::Delete);

  const auto state = ASSERT_OK(get_canonical_sync_state(p_.container(), kStatusProjectId));

  // The extra parentheses keep the preprocessor from splitting the map's type at its comma into
  // two macro arguments.
  EXPECT_EQ(statuses(state), (std::map<std::string, FileSyncStatus>{{"AGENTS.md", FileSyncStatus::Synced}}));
  EXPECT_EQ(state.overall_status, FileSyncStatus::Synced);
}

// Fault: without the manifest, a local edit the last pass halted on as a conflict read as
// "1 Pending Push".
TEST_F(CanonicalStateOfProjectTest, ContainerStateShowsTheConflictTheLastPassHaltedOn) {
  const std::string base = p_.write("AGENTS.md", "base");
  p_.add_file_state("AGENTS.md", base, base, "rev-1");
  const std::string other = p_.write("CLAUDE.md", "other");
  p_.add_file_state("CLAUDE.md", other, other, "rev-1");
  p_.write("AGENTS.md", "edited here");
  // The recorded remoteHash, kB, is the only sign in this test that the remote moved on. Base,
  // edited text and kB all differ, which is the "divergent_edits" case; CLAUDE.md is not listed
  // and stays Synced.
  const std::string details = R"([{"relativePath":"AGENTS.md","baseHash":")" + base + R"(","localHash":null,)" +
                              R"("remoteHash":")" + *kB + R"(","reason":"divergent_modifications","message":"m"}])";
  ASSERT_OK(p_.container().record_sync_activity(std::string(kStatusProjectId), model::SyncActivityStatus::Conflict,
                                                "Sync halted: 1 conflict(s) detected", details));

  auto state = ASSERT_OK(get_canonical_sync_state(p_.container(), kStatusProjectId));
  EXPECT_EQ(statuses(state), (std::map<std::string, FileSyncStatus>{{"AGENTS.md", FileSyncStatus::Conflict},
                                                                    {"CLAUDE.md", FileSyncStatus::Synced}}));
  EXPECT_EQ(state.overall_status, FileSyncStatus::Conflict);
  EXPECT_EQ(state.conflict_count, 1U);
  // The edited file is counted once, as a conflict, and not also as a push.
  EXPECT_EQ(state.pending_push_count, 0U);

  // Settled since (the file state was written after the halt): the base stands for the remote.
  p_.exec("UPDATE file_states SET last_sync_timestamp = '2200-01-01T00:00:00+00:00' WHERE relative_path = 'AGENTS.md'");
  state = ASSERT_OK(get_canonical_sync_state(p_.container(), kStatusProjectId));
  // With the remote taken as equal to the base, only the local side differs, the "edited_locally"
  // case.
  EXPECT_EQ(state.items[0].status, FileSyncStatus::LocalChanges);
}

}  // namespace
}  // namespace mq::service
