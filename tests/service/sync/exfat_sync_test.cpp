// Device A's project folder and the local-folder store's folder on a real exFAT file system (a USB
// stick's, mounted through FUSE), device B's project folder on this machine's own: the real
// paths over a file system that holds names differing only in letter case as one entry, makes
// no links and answers the flags of renameat2 with EINVAL. Only root can mount it; elsewhere
// every test says why it did not run.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/restore.h"
#include "core/service/projects/project_context_files.h"
#include "core/service/review/conflict_service.h"
#include "core/service/review/reconciliation_service.h"
#include "core/service/review/remote_preview.h"
#include "core/service/review/restore_service.h"
#include "core/util/content_hash.h"
#include "core/util/file_ops.h"
#include "support/exfat_mount.h"
#include "support/temp_dir.h"
#include "support/two_device_harness.h"

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::SyncActivityStatus;
using testing::Device;
using testing::SharedStore;
using testing::TwoDeviceHarness;
using Files = std::map<std::string, std::string>;

constexpr std::string_view kStickOldSpelling = ".cursor/rules/Review.mdc";
constexpr std::string_view kStickNewSpelling = ".cursor/rules/review.mdc";

class ExfatSync : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mounted = testing::ExfatMount::mount();
    if (!mounted) GTEST_SKIP() << mounted.error();
    stick_ = std::move(*mounted);
    // The harness finds A's folder and the store where it makes them: they lead onto the stick.
    for (const char* folder : {"project-a", "store"}) {
      fs::create_directory(stick_->path() / folder);
      fs::create_directory_symlink(stick_->path() / folder, scratch_.path() / folder);
    }
    harness_.emplace(SharedStore::LocalFolder, scratch_.path(), true);
  }

  // Dropped before the stick is unmounted.
  void TearDown() override { harness_.reset(); }

  Device& a() { return harness_->a(); }
  Device& b() { return harness_->b(); }

  model::CommitResult sync_ok(Device& device) {
    auto result = harness_->sync(device);
    EXPECT_TRUE(result.has_value()) << device.name << ": " << result.error().to_debug_text();
    if (!result) return {};
    const auto expected = result->skipped_files.empty() ? SyncActivityStatus::Success : SyncActivityStatus::Warning;
    EXPECT_EQ(result->status, expected) << device.name << ": " << result->message;
    return *result;
  }

  // Both devices have nothing left to do.
  void expect_settled() {
    for (Device* device : {&a(), &b()}) {
      const auto again = sync_ok(*device);
      EXPECT_EQ(again.operations_count, 0u) << device->name << ": " << again.message;
      EXPECT_TRUE(again.skipped_files.empty()) << device->name << ": " << again.message;
    }
  }

  testing::TempDir scratch_;
  std::unique_ptr<testing::ExfatMount> stick_;
  std::optional<TwoDeviceHarness> harness_;
};

TEST_F(ExfatSync, TheStickIsJudgedToFoldLetterCaseAndThisMachinesFolderIsNot) {
  EXPECT_TRUE(a().core().file_ops().folds_name_case(a().folder, ".tmp_quill_"));
  EXPECT_FALSE(b().core().file_ops().folds_name_case(b().folder, ".tmp_quill_"));
}

// Fault: the store's folder was judged not to fold, so the rename went out as an upload of the
// new name and a deletion of the old one, one file on the stick: the store held nothing. And the
// download into A's folder failed on the move that must not replace anything ("Invalid argument").
TEST_F(ExfatSync, ACaseOnlyRenameReachesTheStoreAndTheOtherDevice) {
  harness_->start_with({{std::string(kStickOldSpelling), "rules\n"}});
  EXPECT_EQ(b().listing(), (Files{{std::string(kStickOldSpelling), "rules\n"}}));

  b().remove(kStickOldSpelling);
  b().write(kStickNewSpelling, "rules, renamed\n");
  sync_ok(b());
  EXPECT_EQ(harness_->remote_files(), (Files{{std::string(kStickNewSpelling), "rules, renamed\n"}}));
  testing::expect_store_consistent(*harness_);

  sync_ok(a());
  EXPECT_EQ(a().listing(), (Files{{std::string(kStickNewSpelling), "rules, renamed\n"}}));
  expect_settled();

  // And back, renamed on the stick itself.
  fs::rename(a().folder / kStickNewSpelling, a().folder / kStickOldSpelling);
  sync_ok(a());
  EXPECT_EQ(harness_->remote_files(), (Files{{std::string(kStickOldSpelling), "rules, renamed\n"}}));
  sync_ok(b());
  EXPECT_EQ(b().listing(), (Files{{std::string(kStickOldSpelling), "rules, renamed\n"}}));
  expect_settled();
}

// A folder renamed on this machine in letter case only (".claude/Notes" to ".claude/notes"), its
// file unchanged. The stick keeps the folder's old spelling, which then comes back to this
// machine; the file stays on both. Fault: on the stick a lookup of the new path found the old
// folder's file, so the pass took the file for already there under the new name and deleted the
// old name, which was that very file; the next pass deleted it from the store as gone from the
// stick, and this machine then deleted its own.
TEST_F(ExfatSync, AFolderRenamedInLetterCaseKeepsItsFiles) {
  const std::string old_path = ".claude/Notes/plan.md";
  harness_->start_with({{old_path, "plan\n"}});
  fs::rename(b().folder / ".claude/Notes", b().folder / ".claude/notes");
  sync_ok(b());

  sync_ok(a());
  EXPECT_EQ(a().listing(), (Files{{old_path, "plan\n"}}));
  for (int pass = 0; pass < 2; ++pass) {
    sync_ok(a());
    sync_ok(b());
  }
  EXPECT_EQ(a().listing(), (Files{{old_path, "plan\n"}}));
  EXPECT_EQ(b().listing(), (Files{{old_path, "plan\n"}}));
  EXPECT_EQ(harness_->remote_files(), (Files{{old_path, "plan\n"}}));
  testing::expect_store_consistent(*harness_);
  expect_settled();
}

// Fault: both went up as "2 files uploaded", and the stick kept one of them.
TEST_F(ExfatSync, TwoNamesThatFoldAsOneAreNeverUploadedOverEachOther) {
  const std::string first = ".cursor/rules/Style.mdc";
  const std::string second = ".cursor/rules/style.mdc";
  b().write(first, "style\n");
  sync_ok(b());
  b().write(second, "another style\n");
  const auto refused = sync_ok(b());
  ASSERT_EQ(refused.skipped_files.size(), 1u) << refused.message;
  EXPECT_EQ(refused.skipped_files.front().relative_path, second);
  EXPECT_EQ(refused.skipped_files.front().reason, model::SkipReason::NameClash);
  EXPECT_EQ(harness_->remote_files(), (Files{{first, "style\n"}}));
  testing::expect_store_consistent(*harness_);
  sync_ok(a());
  EXPECT_EQ(a().listing(), (Files{{first, "style\n"}}));
}

// Fault: every download failed with "Failed to move in '…': Invalid argument".
TEST_F(ExfatSync, DownloadsLandNewAndOverTheFileTheyReplace) {
  harness_->start_with({{"AGENTS.md", "agents\n"}});
  b().write("AGENTS.md", "agents, edited\n");
  b().write(".claude/memory.md", "memory\n");
  sync_ok(b());
  const auto received = sync_ok(a());
  EXPECT_EQ(received.committed_files.size(), 2u) << received.message;
  EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", "agents, edited\n"}, {".claude/memory.md", "memory\n"}}));
  expect_settled();
}

// A user's save that lands on the stick while a download of the same file is staged stays: at
// its name, the download left for the next pass to see as a conflict.
TEST_F(ExfatSync, ASaveWhileADownloadIsStagedIsKept) {
  harness_->start_with({{"AGENTS.md", "agents\n"}});
  b().write("AGENTS.md", "b's edit\n");
  sync_ok(b());
  a().writer_ops->before_sync = [this] { a().write("AGENTS.md", "a's save\n"); };
  const auto pass = sync_ok(a());
  ASSERT_EQ(pass.skipped_files.size(), 1u) << pass.message;
  EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", "a's save\n"}}));
  const auto next = harness_->sync(a());
  ASSERT_TRUE(next.has_value()) << next.error().to_debug_text();
  EXPECT_EQ(next->status, SyncActivityStatus::Conflict) << next->message;
}

// Two saves while a download of the file is under way on the stick (it cannot swap entries, so
// the old file is moved aside first): the first lands while the download is staged, the second
// while the first is aside. The newest stays at the name, the first beside it as a conflict copy.
TEST_F(ExfatSync, TwoSavesDuringADownloadAreBothKept) {
  harness_->start_with({{"AGENTS.md", "agents\n"}});
  b().write("AGENTS.md", "b's edit\n");
  sync_ok(b());
  auto& ops = *a().writer_ops;
  ops.before_sync = [this] { a().write("AGENTS.md", "first save\n"); };
  // The first move takes the file aside; the second would put it back.
  ops.before_move = [this, &ops] { ops.before_move = [this] { a().write("AGENTS.md", "second save\n"); }; };
  const auto pass = sync_ok(a());
  ASSERT_EQ(pass.skipped_files.size(), 1u) << pass.message;
  const auto files = a().listing();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("AGENTS.md"), "second save\n");
  const auto copy =
      std::ranges::find_if(files, [](const auto& file) { return file.first.starts_with("AGENTS.conflict-"); });
  ASSERT_NE(copy, files.end());
  EXPECT_EQ(copy->second, "first save\n");
}

// A download killed on the stick right after it moved the old file aside (the stick cannot swap
// entries) leaves the name empty: the next pass puts the file back and takes the other device's
// version in, as if the kill had not happened.
// Fault: the file moved aside was removed as bytes kept elsewhere, and the pass then met a
// deletion no one made ("deleted locally, modified remotely").
TEST_F(ExfatSync, ADownloadKilledWithTheOldFileAsideEndsWithTheOtherDevicesVersion) {
  harness_->start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}});
  b().write("AGENTS.md", "b's edit\n");
  sync_ok(b());
  harness_.reset();
  ASSERT_TRUE(testing::pass_of_a_killed(scratch_.path(), [](Device& a) {
    // The first move takes the file aside; the process dies before the second moves the download in.
    a.writer_ops->before_move = [&a] { a.writer_ops->before_move = [] { ::kill(::getpid(), SIGKILL); }; };
  })) << "the pass was not killed in its download";
  harness_.emplace(SharedStore::LocalFolder, scratch_.path(), false);
  ASSERT_FALSE(a().has("AGENTS.md")) << "the kill did not leave the name empty";

  sync_ok(a());
  EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", "b's edit\n"}, {"CLAUDE.md", "claude\n"}}));
  expect_settled();
}

// Fault: the move of the local copy to its backup name failed ("Invalid argument"), so the
// divergent file was neither backed up nor restored.
TEST_F(ExfatSync, ARestoreBacksUpTheLocalCopyOnTheStickAndRestores) {
  harness_->start_with({{"AGENTS.md", "agents\n"}});
  a().write("AGENTS.md", "a's own\n");
  model::RestoreOptions options;
  options.strategies["AGENTS.md"] = model::RestoreStrategy::BackupLocal;
  const auto answer = RestoreService::execute_project_restore(a().core(), a().project_id, options);
  ASSERT_TRUE(answer.has_value()) << answer.error().to_debug_text();
  const auto* restored = std::get_if<model::RestoreResult>(&*answer);
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(restored->backed_up_files.size(), 1u) << restored->message;
  const std::string backup = restored->backed_up_files.front().second;
  EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", "agents\n"}, {backup, "a's own\n"}}));
}

// Fills the stick to its last byte with one file at its top, which it returns.
fs::path fill(const fs::path& stick) {
  const fs::path filler = stick / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  for (const std::size_t block : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
    const std::string bytes(block, 'x');
    while (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    }
  }
  ::fsync(fd);
  ::close(fd);
  return filler;
}

// The stick takes no more writes: it is full, or the kernel mounted it again read-only after an
// error. A's downloads fail as failures, its old file stays whole with nothing staged left beside
// it, and once the stick takes writes again the next pass brings both files in.
TEST_F(ExfatSync, DownloadsOntoAStickThatTakesNoWritesFailAndKeepTheOldFile) {
  struct Case {
    const char* name;
    // Makes the stick refuse writes; gives how it is mended.
    std::function<std::function<void()>()> spoil;
  };
  const Case cases[] = {
      {"full",
       [this]() -> std::function<void()> {
         const fs::path filler = fill(stick_->path());
         return [filler] { fs::remove(filler); };
       }},
      {"read-only",
       [this]() -> std::function<void()> {
         EXPECT_TRUE(stick_->remount_read_only()) << std::strerror(errno);
         return [this] {
           harness_.reset();
           stick_->unplug();
           ASSERT_TRUE(stick_->plug().has_value());
           harness_.emplace(SharedStore::LocalFolder, scratch_.path(), false);
         };
       }},
  };
  const std::string edit(256 * 1024, 'b');
  const std::string added(256 * 1024, 'c');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness_->start_with({{"AGENTS.md", "agents\n"}});
    b().write("AGENTS.md", edit);
    b().write("CLAUDE.md", added);
    sync_ok(b());
    const auto mend = c.spoil();

    const auto failed = harness_->sync(a());
    EXPECT_FALSE(failed.has_value()) << failed->message;
    EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", "agents\n"}}));

    mend();
    sync_ok(a());
    EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", edit}, {"CLAUDE.md", added}}));
    expect_settled();
    // The next case starts afresh.
    for (Device* device : {&a(), &b()}) {
      device->remove("AGENTS.md");
      device->remove("CLAUDE.md");
    }
    harness_->converge();
  }
}

// The store's stick fills up while B pushes: nothing B sent is taken for stored, the store keeps
// its manifest and files as they were, and the push goes through once there is room.
TEST_F(ExfatSync, APushOntoAFullStickFailsAndChangesNothingInTheStore) {
  harness_->start_with({{"AGENTS.md", "agents\n"}});
  const auto before = harness_->store_listing();
  const fs::path filler = fill(stick_->path());
  const std::string edit(256 * 1024, 'b');
  b().write("AGENTS.md", edit);
  const auto failed = harness_->sync(b());
  EXPECT_FALSE(failed.has_value()) << failed->message;
  EXPECT_EQ(harness_->store_listing(), before);

  fs::remove(filler);
  sync_ok(b());
  sync_ok(a());
  EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", edit}}));
  expect_settled();
}

// The stick pulled out in the middle of A's download, right after the old file was moved aside
// (the stick cannot swap entries), while a new file of the same folder still awaited its own
// download; plugged in again, the next pass of the same running program puts the old file back
// and brings both in. Fault: the file moved aside was tied to neither empty name and removed,
// and the pass halted on a deletion no one made ("deleted locally, modified remotely").
TEST_F(ExfatSync, AStickPulledOutDuringADownloadRecoversOncePluggedInAgain) {
  harness_->start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}});
  b().write("AGENTS.md", "b's edit\n");
  b().write("GEMINI.md", "gemini\n");
  sync_ok(b());
  // The first move takes the file aside; the stick goes before the second moves the download in.
  a().writer_ops->before_move = [this] { a().writer_ops->before_move = [this] { stick_->unplug(); }; };
  const auto failed = harness_->sync(a());
  EXPECT_FALSE(failed.has_value()) << failed->message;

  harness_.reset();
  ASSERT_TRUE(stick_->plug().has_value());
  harness_.emplace(SharedStore::LocalFolder, scratch_.path(), false);
  ASSERT_FALSE(a().has("AGENTS.md")) << "the stick did not go with the name empty";
  sync_ok(a());
  EXPECT_EQ(a().listing(), (Files{{"AGENTS.md", "b's edit\n"}, {"CLAUDE.md", "claude\n"}, {"GEMINI.md", "gemini\n"}}));
  expect_settled();
}

// The store's stick pulled out while A pushes, at the flush of its first file: nothing is taken
// for stored, and once the stick is back the next pass pushes A's edits and B takes them.
TEST_F(ExfatSync, AStickPulledOutDuringAPushLosesNothing) {
  harness_->start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}});
  a().write("AGENTS.md", "a's edit\n");
  a().write("GEMINI.md", "gemini\n");
  a().store_ops->before_sync = [this] { stick_->unplug(); };
  const auto failed = harness_->sync(a());
  EXPECT_FALSE(failed.has_value()) << failed->message;

  harness_.reset();
  ASSERT_TRUE(stick_->plug().has_value());
  harness_.emplace(SharedStore::LocalFolder, scratch_.path(), false);
  sync_ok(a());
  sync_ok(b());
  const Files edited{{"AGENTS.md", "a's edit\n"}, {"CLAUDE.md", "claude\n"}, {"GEMINI.md", "gemini\n"}};
  EXPECT_EQ(a().listing(), edited);
  EXPECT_EQ(b().listing(), edited);
  expect_settled();
}

// The write paths of the app on A's folder on the stick, which cannot swap entries, link or keep
// Linux permissions: each ends with the bytes it was asked for, the other device's files agree,
// and nothing the writer staged or moved aside stays behind.
TEST_F(ExfatSync, EveryWritePathEndsWithItsBytesOnTheStick) {
  using model::ConflictResolutionChoice;
  struct Case {
    const char* name;
    // Gets the devices to the moment of the write.
    std::function<void(TwoDeviceHarness&)> prepare;
    std::function<void(TwoDeviceHarness&)> run;
    Files after;
    // What a backup beside the file keeps on A, when the write makes one.
    std::optional<std::string> backed_up = std::nullopt;
  };
  const auto conflict_on_a = [](TwoDeviceHarness& harness) {
    harness.b().write("AGENTS.md", "from b\n");
    ASSERT_TRUE(harness.sync(harness.b()).has_value());
    harness.a().write("AGENTS.md", "from a\n");
    const auto met = harness.sync(harness.a());
    ASSERT_TRUE(met.has_value());
    ASSERT_EQ(met->status, SyncActivityStatus::Conflict) << met->message;
  };
  const auto resolve_on_a = [](ConflictResolutionChoice choice) {
    return [choice](TwoDeviceHarness& harness) {
      const auto resolved =
          ConflictService::resolve_project_conflict(harness.a().core(), harness.a().project_id, "AGENTS.md", choice);
      ASSERT_TRUE(resolved.has_value()) << resolved.error().to_debug_text();
    };
  };
  const auto pass_on_a = [](TwoDeviceHarness& harness) {
    const auto pass = harness.sync(harness.a());
    ASSERT_TRUE(pass.has_value()) << pass.error().to_debug_text();
    EXPECT_EQ(pass->status, SyncActivityStatus::Success) << pass->message;
  };
  const Case cases[] = {
      {"a deletion from the other device",
       [](TwoDeviceHarness& harness) {
         harness.b().remove("CLAUDE.md");
         ASSERT_TRUE(harness.sync(harness.b()).has_value());
       },
       pass_on_a, Files{{"AGENTS.md", "agents\n"}}},
      {"keeping this device's side of a conflict", conflict_on_a,
       resolve_on_a({ConflictResolutionChoice::Kind::KeepLocal, ""}),
       Files{{"AGENTS.md", "from a\n"}, {"CLAUDE.md", "claude\n"}}},
      {"keeping the other device's side of a conflict", conflict_on_a,
       resolve_on_a({ConflictResolutionChoice::Kind::KeepRemote, ""}),
       Files{{"AGENTS.md", "from b\n"}, {"CLAUDE.md", "claude\n"}}, "from a\n"},
      {"writing a merge", conflict_on_a,
       resolve_on_a({ConflictResolutionChoice::Kind::Merge, "merged\n", util::compute_content_hash("from a\n")}),
       Files{{"AGENTS.md", "merged\n"}, {"CLAUDE.md", "claude\n"}}},
      {"applying reviewed incoming changes",
       [](TwoDeviceHarness& harness) {
         harness.set_policy(harness.a(), model::RemoteIngestPolicy::PromptAlways);
         harness.b().write("AGENTS.md", "from b\n");
         ASSERT_TRUE(harness.sync(harness.b()).has_value());
         ASSERT_TRUE(harness.sync(harness.a()).has_value());
       },
       [](TwoDeviceHarness& harness) {
         const auto applied = RemotePreviewService::apply_remote_preview_to_disk(
             harness.a().core(), harness.a().project_id, std::vector<std::string>{"AGENTS.md"});
         ASSERT_TRUE(applied.has_value()) << applied.error().to_debug_text();
       },
       Files{{"AGENTS.md", "from b\n"}, {"CLAUDE.md", "claude\n"}}},
      {"the editor's save", [](TwoDeviceHarness&) {},
       [](TwoDeviceHarness& harness) {
         const auto saved = write_project_context_file(harness.a().core(), harness.a().project_id, "AGENTS.md",
                                                       "edited in the app\n", util::compute_content_hash("agents\n"));
         ASSERT_TRUE(saved.has_value()) << saved.error().to_debug_text();
         ASSERT_TRUE(harness.sync(harness.a()).has_value());
       },
       Files{{"AGENTS.md", "edited in the app\n"}, {"CLAUDE.md", "claude\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir scratch;
    for (const char* folder : {"project-a", "store"}) {
      const fs::path on_stick = stick_->path() / fmt::format("{}-{}", folder, &c - cases);
      fs::create_directory(on_stick);
      fs::create_directory_symlink(on_stick, scratch.path() / folder);
    }
    TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), true);
    harness.start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}});
    c.prepare(harness);
    c.run(harness);
    Files on_a = harness.a().listing();
    const auto backup =
        std::ranges::find_if(on_a, [](const auto& file) { return file.first.starts_with("AGENTS.md.bak."); });
    EXPECT_EQ(backup == on_a.end() ? std::nullopt : std::optional(backup->second), c.backed_up);
    if (backup != on_a.end()) on_a.erase(backup);
    EXPECT_EQ(on_a, c.after);
    ASSERT_TRUE(harness.sync(harness.b()).has_value());
    EXPECT_EQ(harness.b().listing(), c.after);
    testing::expect_store_consistent(harness);
  }
}

// The user's own writes on a full stick: the editor's save, each answer to a conflict, the
// store's copy restored over a local change, and a restore that keeps the local copy first. Each fails as a failure and
// leaves A's text at its name, with nothing staged beside it, and the store as it was; the conflict is still there once
// the stick has room again. Fault: the answers that keep this device's text as a backup first (the
// other device's side, either restore) moved it to the backup's name and then failed to write, so the
// name stood empty, which the next pass would read as a deletion.
TEST_F(ExfatSync, TheUsersWritesOntoAFullStickFailAndLeaveItsTextAtItsName) {
  using model::ConflictResolutionChoice;
  const std::string other_side(200 * 1024, 'b');
  harness_->start_with({{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}});
  b().write("AGENTS.md", other_side);
  sync_ok(b());
  a().write("AGENTS.md", "from a\n");
  const auto met = harness_->sync(a());
  ASSERT_TRUE(met.has_value()) << met.error().to_debug_text();
  ASSERT_EQ(met->status, SyncActivityStatus::Conflict) << met->message;
  const Files before{{"AGENTS.md", "from a\n"}, {"CLAUDE.md", "claude\n"}};
  const Files stored{{"AGENTS.md", other_side}, {"CLAUDE.md", "claude\n"}};
  const fs::path filler = fill(stick_->path());

  const auto resolve = [this](ConflictResolutionChoice choice) {
    return ConflictService::resolve_project_conflict(a().core(), a().project_id, "AGENTS.md", choice).has_value();
  };
  struct Case {
    const char* name;
    std::function<bool()> succeeded;
  };
  const Case cases[] = {
      {"the editor's save",
       [this] {
         return write_project_context_file(a().core(), a().project_id, "CLAUDE.md", std::string(200 * 1024, 's'),
                                           util::compute_content_hash("claude\n"))
             .has_value();
       }},
      {"keeping the other device's side",
       [&] {
         return resolve({ConflictResolutionChoice::Kind::KeepRemote, ""});
       }},
      {"writing a merge",
       [&] {
         return resolve({ConflictResolutionChoice::Kind::Merge, std::string(300 * 1024, 'm')});
       }},
      {"keeping this device's side",
       [&] {
         return resolve({ConflictResolutionChoice::Kind::KeepLocal, ""});
       }},
      {"restoring the store's copy over a local change",
       [this] {
         const auto answer = ReconciliationService::resolve_reconciliation_items(
             a().core(), a().project_id, {{"AGENTS.md", model::ReconciliationChoice::RestoreLocally}});
         return answer.has_value() && answer->status != SyncActivityStatus::Failed;
       }},
      {"a restore that keeps the local copy",
       [this] {
         model::RestoreOptions options;
         options.strategies["AGENTS.md"] = model::RestoreStrategy::BackupLocal;
         const auto answer = RestoreService::execute_project_restore(a().core(), a().project_id, options);
         const auto* restored = answer ? std::get_if<model::RestoreResult>(&*answer) : nullptr;
         return restored != nullptr && !restored->restored_files.empty();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.succeeded());
    EXPECT_EQ(a().listing(), before);
    EXPECT_EQ(harness_->remote_files(), stored);
  }

  fs::remove(filler);
  const auto again = harness_->sync(a());
  ASSERT_TRUE(again.has_value()) << again.error().to_debug_text();
  EXPECT_EQ(again->status, SyncActivityStatus::Conflict) << again->message;
  EXPECT_EQ(a().listing(), before);
}

// A stick kept for one project alone and mounted as A's project folder: pulled out, it leaves
// that folder behind, empty. (The local-folder store's folder on such a stick is refused by the
// store's own check, which lost_store_sync_test.cpp covers.)
class StickMountedAsProjectFolder : public ExfatSync {
 protected:
  void SetUp() override {
    auto mounted = testing::ExfatMount::mount();
    if (!mounted) GTEST_SKIP() << mounted.error();
    stick_ = std::move(*mounted);
    fs::create_directory_symlink(stick_->path(), scratch_.path() / "project-a");
    harness_.emplace(SharedStore::LocalFolder, scratch_.path(), true);
  }
};

// Fault: with the stick pulled out, A read its empty mount point as every file deleted and
// pushed the deletions ("Successfully synced: 2 files deleted"); B then deleted its own copies.
TEST_F(StickMountedAsProjectFolder, APulledOutStickIsNeverTakenForItsFilesDeleted) {
  const Files files{{"AGENTS.md", "agents\n"}, {".claude/memory.md", "memory\n"}};
  harness_->start_with(files);
  stick_->unplug();
  ASSERT_TRUE(fs::is_empty(a().folder)) << "the stick's folder is not left empty";

  const auto refused = harness_->sync(a());
  ASSERT_FALSE(refused.has_value()) << "A's pass over the empty folder went through: " << refused->message;
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("not mounted"));
  EXPECT_TRUE(fs::is_empty(a().folder)) << "the pass wrote into the empty mount point";
  EXPECT_EQ(harness_->remote_files(), files);
  (void)sync_ok(b());
  EXPECT_EQ(b().listing(), files);

  ASSERT_TRUE(stick_->plug().has_value());
  for (Device* device : {&a(), &b()}) {
    const auto again = sync_ok(*device);
    EXPECT_EQ(again.operations_count, 0u) << device->name << ": " << again.message;
    EXPECT_EQ(device->listing(), files) << device->name;
  }
}

}  // namespace
}  // namespace mq::service
