#include "core/service/review/conflict_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/domain/synced_file.h"
#include "core/model/pending_change.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/util/content_hash.h"
#include "core/util/time_format.h"
#include "support/result_assertions.h"
#include "support/two_device_harness.h"
#include "support/waiting.h"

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
  EXPECT_EQ(diff.local_hash, util::compute_content_hash("from b\n"));
  EXPECT_EQ(diff.remote_hash, util::compute_content_hash("from a\n"));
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
  EXPECT_EQ(result.resolved_hash, util::compute_content_hash(c.content));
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
  EXPECT_EQ(harness_.remote_files(), expected_stored);
  // A backup comes with the file it was made of: the other device takes it too, and then neither
  // device has anything left to do.
  EXPECT_EQ(a_.listing(), expected_stored);
  EXPECT_EQ(b_.listing(), expected_stored);
  for (Device* device : {&a_, &b_}) {
    const auto again = ASSERT_OK(harness_.sync(*device));
    EXPECT_EQ(again.message, "Project is up to date (no changes to sync)") << device->name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ResolvedChoice,
    ::testing::Values(
        ChoiceCase{"keep_local", kKeepLocal, "from b\n", "Resolved by keeping local version", std::nullopt},
        ChoiceCase{"keep_remote", kKeepRemote, "from a\n", "Resolved by accepting remote version", "from b\n"},
        ChoiceCase{"merge",
                   ConflictResolutionChoice{Kind::Merge, "from a\nfrom b\n", util::compute_content_hash("from b\n")},
                   "from a\nfrom b\n", "Resolved by writing merged content", std::nullopt},
        // A caller that does not say which text the merge was built from cannot tell a later save
        // from it: the replaced text is kept.
        ChoiceCase{"merge_without_the_shown_text", ConflictResolutionChoice{Kind::Merge, "from a\nfrom b\n"},
                   "from a\nfrom b\n", "Resolved by writing merged content", "from b\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The conflict on B as the dialog read it: B's copy is `b_side` (none: B deleted the file while A
// edited it). After the read the user may change the file; a merge built from the text the
// dialog showed then writes nothing and pushes nothing, and the user's change stays as it is.
struct ShownMergeCase {
  const char* name;
  std::optional<std::string> b_side;
  std::function<void(Device&)> after_diff;  // none: the file is left as the dialog read it
  std::optional<std::string> left;          // what the file holds afterwards (none: no file)
  bool refused;
};

class MergeOfTheShownText : public ::testing::TestWithParam<ShownMergeCase> {};

std::optional<model::FileState> file_state_of(Device& device, const std::string& path) {
  auto state = device.core().with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::find(db, device.project_id, path); });
  return state ? *state : std::nullopt;
}

TEST_P(MergeOfTheShownText, WritesOnlyOverTheLocalTextItWasBuiltFrom) {
  const auto& c = GetParam();
  TwoDeviceHarness harness(SharedStore::InMemory);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "base\n"}});
  a.write("AGENTS.md", "from a\n");
  ASSERT_OK(harness.sync(a));
  if (c.b_side) {
    b.write("AGENTS.md", *c.b_side);
  } else {
    b.remove("AGENTS.md");
  }
  ASSERT_EQ(ASSERT_OK(harness.sync(b)).conflicts.size(), 1u);
  const auto diff = ASSERT_OK(ConflictService::get_conflict_diff(b.core(), b.project_id, "AGENTS.md"));
  if (c.after_diff) c.after_diff(b);
  const Files stored = harness.remote_files();
  const size_t batches = harness.remote().pushed_batches.size();
  const auto state = file_state_of(b, "AGENTS.md");

  const auto answer = ConflictService::resolve_project_conflict(
      b.core(), b.project_id, "AGENTS.md", ConflictResolutionChoice{Kind::Merge, "merged\n", diff.local_hash});

  EXPECT_EQ(b.listing(), (c.left ? Files{{"AGENTS.md", *c.left}} : Files{}));
  if (c.refused) {
    EXPECT_ERROR(answer, ErrorCode::ConflictError,
                 "'AGENTS.md' was saved again while the conflict was being resolved; resolve it again");
    EXPECT_EQ(harness.remote_files(), stored);
    EXPECT_EQ(harness.remote().pushed_batches.size(), batches);
    EXPECT_EQ(file_state_of(b, "AGENTS.md"), state);
    return;
  }
  ASSERT_TRUE(answer.has_value()) << answer.error().to_debug_text();
  ASSERT_TRUE(std::holds_alternative<ConflictResolutionResult>(*answer));
  EXPECT_EQ(std::get<ConflictResolutionResult>(*answer).backup_path, std::nullopt);
  EXPECT_EQ(harness.remote_files(), (Files{{"AGENTS.md", "merged\n"}}));
  EXPECT_EQ(file_state_of(b, "AGENTS.md")->base_hash, util::compute_content_hash("merged\n"));
}

void save_after_the_diff(Device& device) {
  device.write("AGENTS.md", "saved after the dialog read it\n");
}
void delete_after_the_diff(Device& device) {
  device.remove("AGENTS.md");
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeOfTheShownText,
                         ::testing::Values(ShownMergeCase{"file_as_shown", "from b\n", nullptr, "merged\n", false},
                                           ShownMergeCase{"still_no_file", std::nullopt, nullptr, "merged\n", false},
                                           ShownMergeCase{"saved_after_the_diff", "from b\n", save_after_the_diff,
                                                          "saved after the dialog read it\n", true},
                                           ShownMergeCase{"deleted_after_the_diff", "from b\n", delete_after_the_diff,
                                                          std::nullopt, true},
                                           ShownMergeCase{"created_after_the_diff", std::nullopt, save_after_the_diff,
                                                          "saved after the dialog read it\n", true}),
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

// Fault: resolving a conflict that was resolved already (a second click, a list not refreshed)
// said "Resolved by ..." once more and wrote the file again, or pushed it again.
TEST_F(ConflictResolution, ASecondResolutionSaysItWasAlreadyResolvedAndWritesNothing) {
  bool first = true;
  for (const auto& choice : {kKeepRemote, kKeepLocal}) {
    SCOPED_TRACE(choice.name());
    if (!std::exchange(first, false)) {
      // Another conflict for this round.
      a_.write("AGENTS.md", fmt::format("from a before {}\n", choice.name()));
      ASSERT_OK(harness_.sync(a_));
      b_.write("AGENTS.md", fmt::format("from b before {}\n", choice.name()));
      const auto halted = ASSERT_OK(harness_.sync(b_));
      ASSERT_EQ(halted.conflicts.size(), 1u) << halted.message;
    }
    (void)resolved(choice);
    const auto state = file_state();
    const size_t batches = harness_.remote().pushed_batches.size();
    const Files listing = b_.listing();
    std::vector<std::string> moves;
    b_.writer_ops->observe = [&](std::string_view call, const fs::path& path) {
      moves.push_back(fmt::format("{} {}", call, path.filename().string()));
    };

    for (const auto& again : {kKeepRemote, kKeepLocal}) {
      const auto result = resolved(again);
      EXPECT_EQ(result.message, "'AGENTS.md' was already resolved: this device and the store hold the same version");
      EXPECT_EQ(result.resolved_hash, state->base_hash);
      EXPECT_EQ(result.backup_path, std::nullopt);
    }

    b_.writer_ops->observe = nullptr;
    EXPECT_TRUE(moves.empty()) << moves.front();
    EXPECT_EQ(harness_.remote().pushed_batches.size(), batches);
    EXPECT_EQ(b_.listing(), listing);
    EXPECT_EQ(file_state()->base_hash, state->base_hash);
  }
}

// Fault: keeping this device's copy of a file that was no longer in conflict (unchanged here
// since the resolution, edited since on the other device) pushed it over that edit, which the
// other device then lost to the next download.
TEST_F(ConflictResolution, KeepingTheLocalCopyOfAFileNoLongerInConflictNeverWritesOverANewerEdit) {
  (void)resolved(kKeepRemote);
  ASSERT_OK(harness_.sync(b_));
  a_.write("AGENTS.md", "a's later edit\n");
  ASSERT_OK(harness_.sync(a_));

  EXPECT_ERROR(resolve(kKeepLocal), ErrorCode::ConflictError,
               "'AGENTS.md' is no longer in conflict: it is unchanged here since it was last synchronised, and the "
               "store holds a newer version; synchronise to bring that version here");

  EXPECT_EQ(harness_.remote_files().at("AGENTS.md"), "a's later edit\n");
  ASSERT_OK(harness_.sync(b_));
  EXPECT_EQ(b_.read("AGENTS.md"), "a's later edit\n");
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

// A device that edited a file the other device changed first keeps the store's version; its own
// text goes to a backup. The backup's path, none (with a failure) when the steps did not go so.
std::optional<std::string> keep_remote_over(TwoDeviceHarness& harness, Device& first, Device& second,
                                            const std::string& path, std::string_view first_text,
                                            std::string_view second_text) {
  first.write(path, first_text);
  const auto pushed = harness.sync(first);
  EXPECT_TRUE(pushed.has_value()) << pushed.error().to_debug_text();
  second.write(path, second_text);
  const auto halted = harness.sync(second);
  EXPECT_TRUE(halted && halted->status == SyncActivityStatus::Conflict) << (halted ? halted->message : "");
  const auto answer = ConflictService::resolve_project_conflict(second.core(), second.project_id, path, kKeepRemote);
  if (!answer || !std::holds_alternative<ConflictResolutionResult>(*answer)) {
    ADD_FAILURE() << "the resolution did not run: " << (answer ? "busy" : answer.error().to_debug_text());
    return std::nullopt;
  }
  const auto& result = std::get<ConflictResolutionResult>(*answer);
  EXPECT_TRUE(result.backup_path.has_value()) << result.message;
  return result.backup_path;
}

// Both devices pass once more and find nothing to do.
void expect_both_up_to_date(TwoDeviceHarness& harness) {
  for (Device* device : {&harness.a(), &harness.b()}) {
    const auto again = harness.sync(*device);
    ASSERT_TRUE(again.has_value()) << again.error().to_debug_text();
    EXPECT_EQ(again->message, "Project is up to date (no changes to sync)") << device->name;
  }
}

class KeptBackup : public ::testing::TestWithParam<const char*> {};

// Fault: the backup of a file at the project's top (or of any file a pattern names exactly) never
// reached the other device: it waited there for a review, and every pass said "Nothing was
// synced". A file in a folder the patterns cover whole was sound.
TEST_P(KeptBackup, ReachesTheOtherDeviceAndSettles) {
  const std::string path = GetParam();
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  harness.start_with({{path, "base\n"}});
  const auto backup = keep_remote_over(harness, harness.a(), harness.b(), path, "from a\n", "from b\n");
  ASSERT_TRUE(backup.has_value());

  harness.converge();

  const Files both{{path, "from a\n"}, {*backup, "from b\n"}};
  EXPECT_EQ(harness.a().listing(), both);
  EXPECT_EQ(harness.b().listing(), both);
  expect_both_up_to_date(harness);
  testing::expect_store_consistent(harness);
}

INSTANTIATE_TEST_SUITE_P(Paths, KeptBackup,
                         ::testing::Values("AGENTS.md", "CLAUDE.md", ".github/copilot-instructions.md",
                                           ".claude/memory.md"),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string_view(info.param)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// Whether the name carries more than one backup tail.
bool names_a_backup_of_a_backup(std::string_view path) {
  const auto first = path.find(".bak.");
  return first != std::string_view::npos && path.find(".bak.", first + 1) != std::string_view::npos;
}

// Fault: two devices keeping the store's version of one file in the same second made one backup
// name, which then met as a conflict of its own (and its resolution made "X.bak.N.bak.N").
TEST(KeptBackupNames, TwoDevicesResolvingInTheSameSecondKeepTwoBackups) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "base\n"}});
  // Both resolutions then fall in one second, unless the machine stalls for most of it.
  ASSERT_TRUE(testing::wait_until(
      [] { return util::now_utc().time_since_epoch() % std::chrono::seconds(1) < std::chrono::milliseconds(100); },
      "a second begins"));

  const auto b_backup = keep_remote_over(harness, a, b, "AGENTS.md", "from a\n", "from b\n");
  const auto a_backup = keep_remote_over(harness, b, a, "AGENTS.md", "b again\n", "a again\n");
  ASSERT_TRUE(a_backup && b_backup);
  EXPECT_NE(*a_backup, *b_backup);

  harness.converge();

  const Files all{{"AGENTS.md", "b again\n"}, {*b_backup, "from b\n"}, {*a_backup, "a again\n"}};
  EXPECT_EQ(a.listing(), all);
  EXPECT_EQ(b.listing(), all);
  expect_both_up_to_date(harness);
}

// Fault: keeping the store's version of a backup kept this device's text as a backup of that
// backup, a name that grew by a tail with every such resolution.
TEST(KeptBackupNames, TheBackupOfABackupIsNamedAfterTheOriginalFile) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  Device& b = harness.b();
  harness.start_with({{"AGENTS.md", "base\n"}});
  const auto first = keep_remote_over(harness, a, b, "AGENTS.md", "from a\n", "from b\n");
  ASSERT_TRUE(first.has_value());
  harness.converge();
  ASSERT_EQ(a.read(*first), "from b\n");

  const auto second = keep_remote_over(harness, a, b, *first, "a's edit of the backup\n", "b's edit of the backup\n");

  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->starts_with("AGENTS.md.bak.")) << *second;
  EXPECT_FALSE(names_a_backup_of_a_backup(*second)) << *second;
  harness.converge();
  const Files all{
      {"AGENTS.md", "from a\n"}, {*first, "a's edit of the backup\n"}, {*second, "b's edit of the backup\n"}};
  EXPECT_EQ(a.listing(), all);
  EXPECT_EQ(b.listing(), all);
  expect_both_up_to_date(harness);
}

// B's AGENTS.md grew past the size limit while A edited it: the conflict can still be ended
// either way, and afterwards B's passes go on with its other files.
struct OversizedCase {
  const char* name;
  ConflictResolutionChoice choice;
  bool big_file_stays;  // otherwise it is in a backup and the chosen text stands
  std::string message_part;
  bool built_from_the_diff = false;  // the merge says which local text the diff showed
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

  auto choice = c.choice;
  if (c.built_from_the_diff) {
    choice.shown_local_hash =
        ASSERT_OK(ConflictService::get_conflict_diff(b.core(), b.project_id, "AGENTS.md")).local_hash;
  }
  auto answer = ConflictService::resolve_project_conflict(b.core(), b.project_id, "AGENTS.md", choice);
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

INSTANTIATE_TEST_SUITE_P(
    Choices, OversizedConflict,
    ::testing::Values(OversizedCase{"keep_local", kKeepLocal, true,
                                    "is larger than 2 MiB, so it stays on this device only"},
                      OversizedCase{"keep_remote", kKeepRemote, false, "Resolved by accepting remote version"},
                      OversizedCase{"merge", ConflictResolutionChoice{Kind::Merge, "merged\n"}, false,
                                    "Resolved by writing merged content"},
                      OversizedCase{"merge_of_the_shown_text", ConflictResolutionChoice{Kind::Merge, "merged\n"}, false,
                                    "Resolved by writing merged content", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mq::service
