#include "core/service/review/conflict_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/domain/content_hash.h"
#include "core/domain/synced_file.h"
#include "core/model/pending_change.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

using Kind = model::ConflictResolutionChoice::Kind;
const ConflictResolutionChoice kKeepLocal{Kind::KeepLocal, ""};
const ConflictResolutionChoice kKeepRemote{Kind::KeepRemote, ""};

using LineView = std::tuple<DiffLineType, std::optional<uint64_t>, std::optional<uint64_t>, std::string>;
std::vector<LineView> view(const std::vector<DiffLine>& lines) {
  std::vector<LineView> out;
  for (const auto& line : lines)
    out.emplace_back(line.line_type, line.local_line_num, line.remote_line_num, line.content);
  return out;
}

struct DiffCase {
  const char* name;
  std::string local;
  std::string remote;
  std::vector<DiffLine> expected;
};

class LineDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(LineDiff, ComparesLinesPosition_by_position) {
  EXPECT_EQ(view(compute_line_diff(GetParam().local, GetParam().remote)), view(GetParam().expected));
}

constexpr auto U = DiffLineType::Unchanged;
constexpr auto A = DiffLineType::Added;
constexpr auto D = DiffLineType::Deleted;

INSTANTIATE_TEST_SUITE_P(
    Cases, LineDiff,
    ::testing::Values(DiffCase{"changed_and_appended",
                               "a\nb\nc\n",
                               "a\nx\nc\nd\n",
                               {{U, 1, 1, "a"},
                                {D, 2, std::nullopt, "b"},
                                {A, std::nullopt, 2, "x"},
                                {U, 3, 3, "c"},
                                {A, std::nullopt, 4, "d"}}},
                      DiffCase{"crlf_equals_lf", "one\r\ntwo\r\n", "one\ntwo", {{U, 1, 1, "one"}, {U, 2, 2, "two"}}},
                      DiffCase{"empty_local",
                               "",
                               "1\n2\n3",
                               {{A, std::nullopt, 1, "1"}, {A, std::nullopt, 2, "2"}, {A, std::nullopt, 3, "3"}}},
                      DiffCase{"local_longer", "a\nb\n", "a\n", {{U, 1, 1, "a"}, {D, 2, std::nullopt, "b"}}},
                      DiffCase{
                          "blank_line_kept", "a\n\nb\n", "a\n\nb\n", {{U, 1, 1, "a"}, {U, 2, 2, ""}, {U, 3, 3, "b"}}},
                      DiffCase{"both_empty", "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both devices start from one AGENTS.md; A edits and syncs, B edits too: B's next pass finds a
// conflict on AGENTS.md.
class ConflictResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.start_with({{"AGENTS.md", "base\n"}});
    a_.write("AGENTS.md", "from a\n");
    ASSERT_OK(harness_.sync(a_));
    b_.write("AGENTS.md", "from b\n");
    const auto halted = ASSERT_OK(harness_.sync(b_));
    ASSERT_EQ(halted.conflicts.size(), 1u);
  }

  Result<ConflictResolutionAnswer> resolve(const ConflictResolutionChoice& choice) {
    return ConflictService::resolve_project_conflict(b_.core(), b_.project_id, "AGENTS.md", choice);
  }

  ConflictResolutionResult resolved(const ConflictResolutionChoice& choice) {
    auto answer = resolve(choice);
    EXPECT_TRUE(answer.has_value()) << answer.error().to_debug_text();
    if (!answer || !std::holds_alternative<ConflictResolutionResult>(*answer)) {
      ADD_FAILURE() << "the resolution did not run";
      return {};
    }
    return std::get<ConflictResolutionResult>(*answer);
  }

  std::optional<model::FileState> file_state() {
    auto state = b_.core().with_database(
        [&](storage::Database& db) { return storage::FileStateRepository::find(db, b_.project_id, "AGENTS.md"); });
    return state ? *state : std::nullopt;
  }

  TwoDeviceHarness harness_{SharedStore::InMemory};
  Device& a_ = harness_.a();
  Device& b_ = harness_.b();
};

TEST_F(ConflictResolution, DiffShowsBothSides) {
  const auto diff = ASSERT_OK(ConflictService::get_conflict_diff(b_.core(), b_.project_id, "AGENTS.md"));
  EXPECT_EQ(diff.local_content, "from b\n");
  EXPECT_EQ(diff.remote_content, "from a\n");
  EXPECT_EQ(diff.local_hash, domain::compute_content_hash("from b\n"));
  EXPECT_EQ(diff.remote_hash, domain::compute_content_hash("from a\n"));
  EXPECT_EQ(diff.reason, model::ConflictKind::DivergentModifications);
  EXPECT_EQ(diff.diff_lines.size(), 2u);
}

// Fault: a file met for the first time on both sides with other bytes read "modified
// concurrently", though neither side edited anything.
TEST(ConflictDiffReason, FileWithoutACommonVersionSaysSo) {
  TwoDeviceHarness harness(SharedStore::InMemory);
  harness.a().write("AGENTS.md", "written on a\n");
  ASSERT_OK(harness.sync(harness.a()));
  harness.b().write("AGENTS.md", "already here on b\n");
  const auto halted = ASSERT_OK(harness.sync(harness.b()));
  ASSERT_EQ(halted.conflicts.size(), 1u);
  EXPECT_EQ(halted.conflicts[0].message, "Both copies exist and differ; there is no common version yet");

  const auto diff =
      ASSERT_OK(ConflictService::get_conflict_diff(harness.b().core(), harness.b().project_id, "AGENTS.md"));
  EXPECT_EQ(diff.reason, model::ConflictKind::DivergentCreations);
}

// The entries of a device's folder whose names are backups of the path, path -> content.
Files backups_of(const Device& device, std::string_view path) {
  Files found;
  for (const auto& [name, content] : device.listing()) {
    if (name.starts_with(fmt::format("{}.bak.", path))) found.emplace(name, content);
  }
  return found;
}

struct ChoiceCase {
  const char* name;
  ConflictResolutionChoice choice;
  std::string content;  // what both devices hold afterwards
  std::string message;
  // This device's text, kept under a backup name when the choice wrote over it.
  std::optional<std::string> kept;
};

class ResolvedChoice : public ConflictResolution, public ::testing::WithParamInterface<ChoiceCase> {};

// Whatever the choice, both devices and the store end with the chosen text, and nothing more
// moves on the next passes. A choice that wrote over this device's text keeps it beside the
// file under a backup name, says so, and the backup reaches the store like any conflict copy.
TEST_P(ResolvedChoice, BothDevicesEndWithTheChosenVersion) {
  const auto& c = GetParam();
  const size_t batches_before = harness_.remote().pushed_batches.size();
  const auto result = resolved(c.choice);
  EXPECT_EQ(result.resolved_hash, domain::compute_content_hash(c.content));
  EXPECT_EQ(b_.read("AGENTS.md"), c.content);
  const auto state = file_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->base_hash, result.resolved_hash);

  Files expected_stored{{"AGENTS.md", c.content}};
  const Files backups = backups_of(b_, "AGENTS.md");
  if (c.kept) {
    ASSERT_EQ(backups.size(), 1u);
    const auto& [backup, kept] = *backups.begin();
    EXPECT_EQ(kept, *c.kept);
    EXPECT_EQ(result.backup_path, backup);
    EXPECT_EQ(result.message, fmt::format("{}; this device's text is kept as '{}'", c.message, backup));
    const auto history = ASSERT_OK(b_.core().list_sync_activities(b_.project_id, std::nullopt));
    EXPECT_TRUE(std::ranges::any_of(history, [&](const auto& row) { return row.summary.contains(backup); }));
    expected_stored.emplace(backup, kept);
  } else {
    EXPECT_TRUE(backups.empty());
    EXPECT_EQ(result.backup_path, std::nullopt);
    EXPECT_EQ(result.message, c.message);
  }

  if (c.choice.kind != Kind::KeepRemote) {
    // One batch: the file, then the manifest that lists it.
    const auto& batches = harness_.remote().pushed_batches;
    ASSERT_EQ(batches.size(), batches_before + 1);
    ASSERT_EQ(batches.back().size(), 2u);
    EXPECT_EQ(provider::relative_path_of(batches.back()[0]), "AGENTS.md");
    EXPECT_EQ(provider::relative_path_of(batches.back()[1]), "manifest.json");
  }
  ASSERT_OK(harness_.sync(b_));
  ASSERT_OK(harness_.sync(a_));
  EXPECT_EQ(a_.read("AGENTS.md"), c.content);
  EXPECT_EQ(b_.read("AGENTS.md"), c.content);
  EXPECT_EQ(harness_.remote_files(), expected_stored);
  // A backup is no context file the other device takes of its own accord: it waits for its review.
  EXPECT_EQ(a_.listing(), (Files{{"AGENTS.md", c.content}}));
}

INSTANTIATE_TEST_SUITE_P(Choices, ResolvedChoice,
                         ::testing::Values(ChoiceCase{"keep_local", kKeepLocal, "from b\n",
                                                      "Resolved by keeping local version", std::nullopt},
                                           ChoiceCase{"keep_remote", kKeepRemote, "from a\n",
                                                      "Resolved by accepting remote version", "from b\n"},
                                           ChoiceCase{
                                               "merge", ConflictResolutionChoice{Kind::Merge, "from a\nfrom b\n"},
                                               "from a\nfrom b\n", "Resolved by writing merged content", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// A save that lands while the store's version is being written stays at its name; the text the
// user saw in the conflict is in the backup, and nothing is recorded as resolved.
TEST_F(ConflictResolution, KeepRemoteLeavesASaveMadeDuringItAndTheBackup) {
  b_.writer_ops->before_sync = [&] {
    b_.writer_ops->before_sync = nullptr;
    b_.write("AGENTS.md", "saved during the resolution\n");
  };
  const auto before = file_state();

  EXPECT_ERROR_CODE(resolve(kKeepRemote), ErrorCode::ConflictError);

  EXPECT_EQ(b_.read("AGENTS.md"), "saved during the resolution\n");
  const Files backups = backups_of(b_, "AGENTS.md");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups.begin()->second, "from b\n");
  EXPECT_EQ(file_state(), before);
}

TEST_F(ConflictResolution, WithoutAStoreNothingIsRecordedAndTheKeptFileSurvives) {
  const auto before = file_state();
  EXPECT_ERROR_CODE(ConflictService::resolve_conflict(b_.core(), b_.project_id, "AGENTS.md", kKeepLocal, nullptr),
                    ErrorCode::ProviderError);
  EXPECT_EQ(file_state(), before);

  // Still a conflict: the next pass must not take the store's copy over the local one.
  const auto again = ASSERT_OK(harness_.sync(b_));
  EXPECT_EQ(again.conflicts.size(), 1u);
  EXPECT_EQ(b_.read("AGENTS.md"), "from b\n");
}

TEST_F(ConflictResolution, FailedPushRecordsNothing) {
  harness_.remote().next_push_failure = provider::provider_error("store down");
  const auto before = file_state();
  EXPECT_ERROR_CODE(resolve(kKeepLocal), ErrorCode::ProviderError);
  EXPECT_EQ(file_state(), before);
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", "from a\n"}}));
}

TEST_F(ConflictResolution, KeepLocalNeverSendsWhatALinkPointsAt) {
  testing::TempDir outside;
  const auto target = outside.write("id_rsa", "PRIVATE KEY\n");
  b_.remove("AGENTS.md");
  fs::create_symlink(target, b_.folder / "AGENTS.md");
  const size_t batches_before = harness_.remote().pushed_batches.size();

  EXPECT_ERROR_CODE(resolve(kKeepLocal), ErrorCode::SecurityViolation);
  EXPECT_EQ(harness_.remote().pushed_batches.size(), batches_before);
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", "from a\n"}}));
}

// B's AGENTS.md grew past the size limit while A edited it: the conflict can still be ended
// either way, and afterwards B's passes go on with its other files.
struct OversizedCase {
  const char* name;
  ConflictResolutionChoice choice;
  bool big_file_stays;  // otherwise it is in a backup and the chosen text stands
  std::string message_part;
};

class OversizedConflict : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(OversizedConflict, EndsWithoutLosingTheFileOrHaltingTheProject) {
  const auto& c = GetParam();
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "base\n"}, {"CLAUDE.md", "claude\n"}});
  a.write("AGENTS.md", "from a\n");
  ASSERT_OK(harness.sync(a));
  const std::string big(domain::kSyncedFileMaxBytes + 1, 'x');
  b.write("AGENTS.md", big);
  ASSERT_EQ(ASSERT_OK(harness.sync(b)).conflicts.size(), 1u);

  auto answer = ConflictService::resolve_project_conflict(b.core(), b.project_id, "AGENTS.md", c.choice);
  ASSERT_TRUE(answer.has_value()) << answer.error().to_debug_text();
  ASSERT_TRUE(std::holds_alternative<ConflictResolutionResult>(*answer));
  const auto& result = std::get<ConflictResolutionResult>(*answer);
  EXPECT_TRUE(result.message.contains(c.message_part)) << result.message;
  // Compared, never printed: a failure would print the two megabytes.
  const Files backups = backups_of(b, "AGENTS.md");
  if (c.big_file_stays) {
    EXPECT_TRUE(b.read("AGENTS.md") == big);
    EXPECT_TRUE(backups.empty());
  } else {
    EXPECT_TRUE(b.read("AGENTS.md") != big);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups.begin()->second == big);
    EXPECT_EQ(result.backup_path, backups.begin()->first);
  }

  // The project's next pass carries an edit of another file; the big file never reaches the store.
  b.write("CLAUDE.md", "claude from b\n");
  const auto next = ASSERT_OK(harness.sync(b));
  EXPECT_TRUE(next.status != SyncActivityStatus::Conflict && next.status != SyncActivityStatus::Failed) << next.message;
  EXPECT_TRUE(next.conflicts.empty());
  EXPECT_EQ(harness.remote_files().at("CLAUDE.md"), "claude from b\n");
  EXPECT_EQ(harness.remote_files().at("AGENTS.md"), c.big_file_stays ? "from a\n" : b.read("AGENTS.md"));
  for (const auto& [path, content] : harness.remote_files()) EXPECT_TRUE(content != big) << path;
  testing::expect_store_consistent(harness);
}

INSTANTIATE_TEST_SUITE_P(Choices, OversizedConflict,
                         ::testing::Values(OversizedCase{"keep_local", kKeepLocal, true,
                                                         "is larger than 2 MiB, so it stays on this device only"},
                                           OversizedCase{"keep_remote", kKeepRemote, false,
                                                         "Resolved by accepting remote version"},
                                           OversizedCase{"merge", ConflictResolutionChoice{Kind::Merge, "merged\n"},
                                                         false, "Resolved by writing merged content"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mq::service
