#include "core/service/review/conflict_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/domain/content_hash.h"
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

struct ChoiceCase {
  const char* name;
  ConflictResolutionChoice choice;
  std::string content;  // what both devices hold afterwards
  std::string message;
};

class ResolvedChoice : public ConflictResolution, public ::testing::WithParamInterface<ChoiceCase> {};

// Whatever the choice, both devices and the store end with the chosen text, and nothing more
// moves on the next passes.
TEST_P(ResolvedChoice, BothDevicesEndWithTheChosenVersion) {
  const auto& c = GetParam();
  const size_t batches_before = harness_.remote().pushed_batches.size();
  const auto result = resolved(c.choice);
  EXPECT_EQ(result.message, c.message);
  EXPECT_EQ(result.resolved_hash, domain::compute_content_hash(c.content));
  EXPECT_EQ(b_.read("AGENTS.md"), c.content);
  const auto state = file_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->base_hash, result.resolved_hash);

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
  EXPECT_EQ(harness_.remote_files(), (Files{{"AGENTS.md", c.content}}));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ResolvedChoice,
    ::testing::Values(ChoiceCase{"keep_local", kKeepLocal, "from b\n", "Resolved by keeping local version"},
                      ChoiceCase{"keep_remote", kKeepRemote, "from a\n", "Resolved by accepting remote version"},
                      ChoiceCase{"merge", ConflictResolutionChoice{Kind::Merge, "from a\nfrom b\n"}, "from a\nfrom b\n",
                                 "Resolved by writing merged content"}),
    [](const auto& info) { return std::string(info.param.name); });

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

TEST_F(ConflictResolution, BusyProjectAnswersAlreadySyncingAndWritesNothing) {
  std::optional<Result<ConflictResolutionAnswer>> inner;
  harness_.remote().after_manifest_read = [&](testing::InMemoryRemote& remote) {
    remote.after_manifest_read = nullptr;
    inner = resolve(kKeepRemote);
    EXPECT_EQ(b_.read("AGENTS.md"), "from b\n");
  };

  (void)harness_.sync(b_);

  ASSERT_TRUE(inner.has_value());
  ASSERT_TRUE(inner->has_value()) << (*inner).error().to_debug_text();
  ASSERT_TRUE(std::holds_alternative<model::CommitResult>(**inner));
  EXPECT_EQ(std::get<model::CommitResult>(**inner).status, SyncActivityStatus::AlreadySyncing);
  EXPECT_EQ(b_.read("AGENTS.md"), "from b\n");
}

}  // namespace
}  // namespace mq::service
