// What a pass does with the temporary files a killed write left hidden in a project folder. The
// guarded writer moves a user's file aside while it swaps a download in (or first, where the
// file system cannot swap), and a deletion moves the file aside before it removes it: a process
// killed at that instant leaves the only copy of the user's last save under a hidden name. The
// next pass makes it visible, a conflict copy beside its file that both devices come to hold, or
// puts it back where its name stands empty; it removes only leftovers whose bytes are kept
// elsewhere, and never touches a name that is not the writer's own.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/domain/copy_names.h"
#include "core/domain/file_writer.h"
#include "core/domain/synced_file.h"
#include "core/model/conflict.h"
#include "core/service/app/in_memory_notification_sink.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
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

const Files kLeftoverStart = {
    {".claude/CLAUDE.md", "first\n"}, {".claude/memory.md", "memory\n"}, {"AGENTS.md", "agents\n"}};

void kill_this_process() {
  ::kill(::getpid(), SIGKILL);
}

model::CommitResult leftover_pass(TwoDeviceHarness& harness, Device& device) {
  auto result = harness.sync(device);
  EXPECT_TRUE(result.has_value()) << device.name << ": " << result.error().to_debug_text();
  return result ? *result : model::CommitResult{};
}

// The writer's temporary files a device's folder holds.
std::vector<std::string> hidden_leftovers(const Device& device) {
  std::vector<std::string> found;
  for (const auto& [path, bytes] : device.listing()) {
    if (domain::is_writer_temporary_name(fs::path(path).filename().string())) found.push_back(path);
  }
  return found;
}

// The conflict copies a device holds of the file at `path`.
Files copies_of(const Device& device, std::string_view path) {
  Files copies;
  for (const auto& [file, bytes] : device.listing()) {
    if (file.find(".conflict-") != std::string::npos && domain::copied_from(file) == path) copies[file] = bytes;
  }
  return copies;
}

Files with_file(Files files, const std::string& path, const std::optional<std::string>& bytes) {
  if (bytes) {
    files[path] = *bytes;
  } else {
    files.erase(path);
  }
  return files;
}

// The notices and history rows that tell the user of a conflict copy.
std::vector<std::string> conflict_copy_notices(Device& device) {
  std::vector<std::string> bodies;
  auto sink = std::dynamic_pointer_cast<InMemoryNotificationSink>(device.core().notifications());
  if (!sink) return bodies;
  for (const auto& notice : sink->notices().value_or(std::vector<model::Notification>{})) {
    if (notice.title.starts_with("Conflict copy kept")) bodies.push_back(notice.body);
  }
  return bodies;
}

std::vector<std::string> conflict_rows(Device& device) {
  std::vector<std::string> summaries;
  auto rows = device.core().with_database([&](storage::Database& db) {
    return storage::SyncActivityRepository::list_for_project(db, device.project_id, 50);
  });
  for (const auto& row : rows.value_or(std::vector<model::SyncActivity>{})) {
    if (row.status == SyncActivityStatus::Conflict) summaries.push_back(row.summary);
  }
  return summaries;
}

// Both devices in sync on kLeftoverStart, then B's change of `path` (none: deleted) in the store.
// B changes the file (none: deletes it), and makes the file `b_adds` when one is named.
void set_up_other_devices_change(const fs::path& root, const std::string& path,
                                 const std::optional<std::string>& b_writes, const std::string& b_adds = "") {
  TwoDeviceHarness harness(SharedStore::LocalFolder, root, true);
  harness.start_with(kLeftoverStart);
  if (b_writes) {
    harness.b().write(path, *b_writes);
  } else {
    harness.b().remove(path);
  }
  if (!b_adds.empty()) harness.b().write(b_adds, "added on b\n");
  leftover_pass(harness, harness.b());
}

struct KilledWrite {
  const char* name;
  // What B makes of the file (none: deletes it) before A's pass takes it in.
  std::optional<std::string> b_writes;
  // Sets A's hooks: the user saves inside the write's window, and the process dies right after
  // the user's file was moved aside.
  std::function<void(Device& a)> arm;
};

void PrintTo(const KilledWrite& shape, std::ostream* os) {
  *os << shape.name;
}

class WriterLeftoversKilled : public ::testing::TestWithParam<KilledWrite> {};

const std::string kLeftoverPath = ".claude/CLAUDE.md";
constexpr std::string_view kUsersSave = "the user's last save\n";

// Fault: the user's save that the killed write had moved aside stayed under a hidden name for
// good, on this device alone; the file and the store held the other device's version or none.
TEST_P(WriterLeftoversKilled, TheSaveMovedAsideBecomesAConflictCopyOnBothDevices) {
  const KilledWrite& shape = GetParam();
  testing::TempDir scratch;
  set_up_other_devices_change(scratch.path(), kLeftoverPath, shape.b_writes);
  ASSERT_TRUE(testing::pass_of_a_killed(scratch.path(), shape.arm)) << "the pass was not killed in its write";

  TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), false);
  Device& a = harness.a();
  Device& b = harness.b();
  ASSERT_EQ(hidden_leftovers(a).size(), 1u) << "the kill did not leave the save aside";

  const auto result = leftover_pass(harness, a);
  const Files copies = copies_of(a, kLeftoverPath);
  ASSERT_EQ(copies.size(), 1u);
  const auto& [copy, bytes] = *copies.begin();
  EXPECT_EQ(bytes, kUsersSave);
  EXPECT_TRUE(hidden_leftovers(a).empty());
  EXPECT_TRUE(std::ranges::find(result.committed_files, copy) != result.committed_files.end());
  const auto notices = conflict_copy_notices(a);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices.front().find(copy), std::string::npos) << notices.front();
  EXPECT_EQ(conflict_rows(a), notices);

  harness.converge();
  const Files expected =
      with_file(with_file(kLeftoverStart, kLeftoverPath, shape.b_writes), copy, std::string(kUsersSave));
  EXPECT_EQ(a.listing(), expected);
  EXPECT_EQ(b.listing(), expected);
  EXPECT_EQ(harness.remote_files(), expected);
  EXPECT_EQ(leftover_pass(harness, a).operations_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, WriterLeftoversKilled,
                         ::testing::Values(
                             // The download is swapped in; the file that came out is the user's save, not the one the
                             // plan expected, and the process dies before it goes back.
                             KilledWrite{"Swap", "b's edit\n",
                                         [](Device& a) {
                                           a.writer_ops->before_sync = [&a] {
                                             a.write(kLeftoverPath, kUsersSave);
                                             a.writer_ops->after_exchange = kill_this_process;
                                           };
                                         }},
                             // The deletion moves the file aside, finds the user's save in it, and dies before it
                             // moves it back.
                             KilledWrite{"Deletion", std::nullopt,
                                         [](Device& a) {
                                           a.writer_ops->before_move = [&a] {
                                             a.write(kLeftoverPath, kUsersSave);
                                             a.writer_ops->before_move = kill_this_process;
                                           };
                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the file system cannot swap entries the writer moves the old file aside first; killed
// right then, the name stands empty. The file goes back to its name (as the writer would have
// put it back): the next pass then takes the other device's version in, or meets the user's save
// as a conflict, rather than a deletion no one made.
// Fault: the moved file holding the base's bytes was removed, and the pass reported the file
// deleted here against the store's change ("deleted locally, modified remotely"), a conflict
// whose keep-local answer would delete the other device's edit from the store. And where B had
// also made a file in the same folder, which the killed pass had yet to download (its name empty
// too, as the store has it), the moved file was tied to neither name and removed all the same.
TEST(WriterLeftovers, AFileMovedAsideWhereTheFileSystemCannotSwapGoesBackToItsName) {
  struct Case {
    const char* name;
    bool user_saves;
    std::string file_after;
    bool conflict;
    // A file B made in the same folder, downloaded after the one cut short.
    std::string b_adds;
  };
  const Case cases[] = {
      {"the base's bytes moved aside", false, "b's edit\n", false, ""},
      {"the user's save moved aside", true, std::string(kUsersSave), true, ""},
      {"the base's bytes moved aside, a new file awaiting its download", false, "b's edit\n", false,
       ".claude/notes.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir scratch;
    set_up_other_devices_change(scratch.path(), kLeftoverPath, "b's edit\n", c.b_adds);
    ASSERT_TRUE(testing::pass_of_a_killed(scratch.path(), [user_saves = c.user_saves](Device& a) {
      a.writer_ops->exchange_error = std::make_error_code(std::errc::invalid_argument);
      a.writer_ops->before_move = [&a, user_saves] {
        if (user_saves) a.write(kLeftoverPath, kUsersSave);
        a.writer_ops->before_move = kill_this_process;
      };
    }));

    TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), false);
    Device& a = harness.a();
    ASSERT_FALSE(a.has(kLeftoverPath)) << "the kill did not leave the name empty";
    ASSERT_FALSE(hidden_leftovers(a).empty());

    auto result = harness.sync(a);
    ASSERT_TRUE(result.has_value()) << result.error().to_debug_text();
    EXPECT_EQ(result->status == SyncActivityStatus::Conflict, c.conflict) << result->message;
    EXPECT_EQ(a.read(kLeftoverPath), c.file_after);
    if (!c.b_adds.empty()) {
      EXPECT_EQ(a.read(c.b_adds), "added on b\n");
    }
    EXPECT_TRUE(hidden_leftovers(a).empty());
    EXPECT_TRUE(copies_of(a, kLeftoverPath).empty());
    if (c.conflict) {
      ASSERT_EQ(result->conflicts.size(), 1u);
      EXPECT_EQ(result->conflicts.front().reason, model::ConflictKind::DivergentModifications);
    }
  }
}

// The writer names a temporary file after nothing but its prefix: which file a leftover with
// bytes found nowhere else was written for is told by its folder. The only file there, else
// none: the copy then goes to the project's top under a name of its own, which the other device
// takes like any conflict copy.
TEST(WriterLeftovers, ALeftoverTheFolderCannotTieToAFileIsKeptAtTheProjectsTop) {
  struct Case {
    const char* leftover;
    // The file the copy is made of.
    std::string copy_of;
  };
  const Case cases[] = {
      {".cursor/rules/.tmp_quill_Ab12Cd", ".cursor/rules/style.mdc"},
      {".claude/.tmp_quill_Ef34Gh", std::string(domain::kUnplacedLeftoverName)},
      {".tmp_quill_Gh56Ij", std::string(domain::kUnplacedLeftoverName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leftover);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    Device& a = harness.a();
    Device& b = harness.b();
    Files start = kLeftoverStart;
    start[".cursor/rules/style.mdc"] = "style\n";
    start["GEMINI.md"] = "gemini\n";
    harness.start_with(start);
    // Staged content of a write killed before its rename: text typed in the page, say.
    a.write(c.leftover, "typed, never saved\n");

    const auto result = leftover_pass(harness, a);
    const Files copies = copies_of(a, c.copy_of);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, "typed, never saved\n");
    EXPECT_EQ(result.committed_files, std::vector<std::string>{copies.begin()->first});
    const auto notices = conflict_copy_notices(a);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().find("at the project's top") != std::string::npos,
              c.copy_of == domain::kUnplacedLeftoverName)
        << notices.front();

    harness.converge();
    const Files expected = with_file(start, copies.begin()->first, "typed, never saved\n");
    EXPECT_EQ(a.listing(), expected);
    EXPECT_EQ(b.listing(), expected);
  }
}

// A staged copy of the store's bytes in .claude, and the save an exchange moved out under that
// name.
const std::string kStagedCopy = ".claude/.tmp_quill_in_Ab12Cd";
const std::string kSwappedOutSave = "memory moved out by the swap, a save made meanwhile\n";

// Both devices hold kLeftoverStart; B then changes .claude/memory.md and sends it, which A's next
// pass downloads, as the pass killed there was doing.
void b_sends_a_memory_change(TwoDeviceHarness& harness) {
  harness.start_with(kLeftoverStart);
  harness.b().write(".claude/memory.md", "memory from b\n");
  leftover_pass(harness, harness.b());
}

// A copy of the store's bytes the writer staged for a download is cut short by a kill most
// often (its first 4 KiB, say): it goes, never kept as anyone's save. Only where a file of its
// folder shows the exchange done (the store's bytes at the name, another base) may the staged name
// hold the file's previous bytes, and those are kept as a save is.
TEST(WriterLeftovers, AStagedCopyOfTheStoresBytesGoesUnlessItsFileWasSwapped) {
  struct Case {
    const char* name;
    bool swapped;
    // A file of the folder that no pass downloads (its store bytes are its base) edited here.
    bool edited_beside;
    // Conflict copies of .claude/memory.md afterwards.
    std::size_t copies;
  };
  const Case cases[] = {
      {"download cut short, nothing swapped", false, false, 0},
      {"download cut short while another file of its folder is edited here", false, true, 0},
      {"the file swapped in, its previous bytes under the staged name", true, false, 1},
  };
  const std::string edit = "first, edited here\n";
  const std::string& leftover = kStagedCopy;
  const std::string& held = kSwappedOutSave;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDeviceHarness harness(SharedStore::LocalFolder);
    Device& a = harness.a();
    Device& b = harness.b();
    b_sends_a_memory_change(harness);
    if (c.swapped) {
      a.write(".claude/memory.md", "memory from b\n");
      a.write(leftover, held);
    } else {
      a.write(leftover, std::string("memory from b\n").substr(0, 7));
    }
    if (c.edited_beside) a.write(".claude/CLAUDE.md", edit);

    leftover_pass(harness, a);
    EXPECT_TRUE(hidden_leftovers(a).empty());
    const Files copies = copies_of(a, ".claude/memory.md");
    ASSERT_EQ(copies.size(), c.copies);
    if (c.copies == 1) {
      EXPECT_EQ(copies.begin()->second, held);
    }
    EXPECT_EQ(conflict_copy_notices(a).size(), c.copies);

    harness.converge();
    Files expected = with_file(kLeftoverStart, ".claude/memory.md", "memory from b\n");
    if (c.edited_beside) expected[".claude/CLAUDE.md"] = edit;
    for (const auto& [copy, bytes] : copies) expected[copy] = bytes;
    EXPECT_EQ(a.listing(), expected);
    EXPECT_EQ(b.listing(), expected);
  }
}

// The exchange done and cut short, then the file saved again before the next pass: no file of the
// folder holds the store's bytes any more, yet the staged name still holds the save the exchange
// moved out, found nowhere else. It is kept as that save (where no file shows whose it was, at
// the project's top), never taken for a download cut short. Fault: it was removed as one, and
// the save was gone.
TEST(WriterLeftovers, ASaveSwappedOutStaysWhenItsFileWasSavedAgainSince) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  b_sends_a_memory_change(harness);
  const std::string edited = "memory from b, edited after the swap\n";
  a.write(".claude/memory.md", edited);
  a.write(kStagedCopy, kSwappedOutSave);

  // The edit meets b's change as a conflict; the leftover is settled before that.
  (void)harness.sync(a);
  EXPECT_TRUE(hidden_leftovers(a).empty());
  Files kept;
  for (const auto& [path, bytes] : a.listing()) {
    if (bytes == kSwappedOutSave) kept.emplace(path, bytes);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept.begin()->first.find(".conflict-"), std::string::npos);
  EXPECT_EQ(conflict_copy_notices(a).size(), 1u);
  EXPECT_EQ(a.read(".claude/memory.md"), edited);
}

// The pass's scan hands over the leftovers it met in the folders it read; a folder of a known
// file that the scan did not read (past the walk's limit here, the file looked at by its name)
// is still looked in, so a save left hidden there is kept all the same.
TEST(WriterLeftovers, ALeftoverInAFolderTheScanDidNotReadIsStillKept) {
  testing::TempDir scratch;
  const std::string file = ".claude/commands/deep/review.md";
  const std::string leftover = ".claude/commands/deep/.tmp_quill_Op23Qr";
  {
    TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), true);
    harness.start_with(with_file(kLeftoverStart, file, "review\n"));
    ASSERT_TRUE(harness.remote_files().contains(file));
  }
  // From here each walk looks at one entry, so none reads the file's folder (two levels below
  // the ".claude" the walks start from): the file is looked at by its name alone.
  testing::DeviceSettings one_entry;
  one_entry.tree_entry_limit = 1;
  TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), false,
                           testing::SharedService::for_store(SharedStore::LocalFolder), one_entry, one_entry);
  Device& a = harness.a();
  a.write(leftover, std::string(kUsersSave));

  leftover_pass(harness, a);

  EXPECT_TRUE(hidden_leftovers(a).empty());
  const Files copies = copies_of(a, file);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies.begin()->second, kUsersSave);
  EXPECT_EQ(conflict_copy_notices(a).size(), 1u);
}

// Another program's temporary files (and anything else under a name that is not exactly the
// writer's) are its own: never removed, moved or copied, however old.
TEST(WriterLeftovers, NamesThatAreNotTheWritersOwnAreNeverTouched) {
  TwoDeviceHarness harness(SharedStore::LocalFolder);
  Device& a = harness.a();
  harness.start_with(kLeftoverStart);
  const Files others = {
      {".claude/.tmp_quill_notes.md", "notes\n"},      {".claude/.tmp_quill_Ab12C", "five\n"},
      {".claude/.tmp_quillAb12Cd", "no underscore\n"}, {".claude/.tmpAb12Cd", "the store's shape\n"},
      {".claude/tmp_quill_Ab12Cd", "no dot\n"},        {".claude/.tmp_quill_Ab12Cd~", "tail\n"},
  };
  for (const auto& [path, bytes] : others) {
    a.write(path, bytes);
    fs::last_write_time(a.folder / path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  fs::create_symlink("memory.md", a.folder / ".claude/.tmp_quill_Li1nk0");
  fs::create_directory(a.folder / ".claude/.tmp_quill_D1rect");
  const Files before = a.listing();

  leftover_pass(harness, a);
  leftover_pass(harness, a);

  EXPECT_EQ(a.listing(), before);
  EXPECT_TRUE(fs::is_directory(a.folder / ".claude/.tmp_quill_D1rect"));
  EXPECT_TRUE(copies_of(a, std::string(domain::kUnplacedLeftoverName)).empty());
  EXPECT_TRUE(conflict_copy_notices(a).empty());
}

// The copy is made before the hidden name goes: a pass killed as it moves the leftover leaves
// the leftover as it was, and the next one makes the same copy, once. The bytes reach the disk
// before the visible name shows them, and the folder after.
TEST(WriterLeftovers, APassKilledWhileItKeepsTheCopyLosesNothingAndTheNextKeepsItOnce) {
  testing::TempDir scratch;
  const std::string leftover = ".cursor/rules/.tmp_quill_Kl01Mn";
  {
    TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), true);
    Files start = kLeftoverStart;
    start[".cursor/rules/style.mdc"] = "style\n";
    harness.start_with(start);
    harness.a().write(leftover, std::string(kUsersSave));
  }
  ASSERT_TRUE(
      testing::pass_of_a_killed(scratch.path(), [](Device& a) { a.writer_ops->before_move = kill_this_process; }));

  TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), false);
  Device& a = harness.a();
  ASSERT_TRUE(a.has(leftover));
  EXPECT_EQ(a.read(leftover), kUsersSave);
  EXPECT_TRUE(copies_of(a, ".cursor/rules/style.mdc").empty());

  std::vector<std::pair<std::string, fs::path>> calls;
  a.writer_ops->observe = [&](std::string_view call, const fs::path& path) { calls.emplace_back(call, path); };
  leftover_pass(harness, a);
  a.writer_ops->observe = nullptr;

  const Files copies = copies_of(a, ".cursor/rules/style.mdc");
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = copies.begin()->first;
  EXPECT_EQ(copies.begin()->second, kUsersSave);
  EXPECT_FALSE(a.has(leftover));
  const auto at = [&](std::string_view call, const fs::path& path) {
    return std::ranges::find(calls, std::pair<std::string, fs::path>(call, path)) - calls.begin();
  };
  const fs::path folder = fs::canonical(a.folder);
  const auto flushed = at("sync", folder / leftover);
  const auto moved = at("rename_noreplace", folder / copy);
  const auto folder_flushed = at("sync_folder", folder / ".cursor/rules");
  EXPECT_LT(flushed, moved);
  EXPECT_LT(moved, folder_flushed);
  EXPECT_LT(folder_flushed, static_cast<std::ptrdiff_t>(calls.size()));

  // One tracked row for the copy, none for a name that never held it.
  auto tracked = a.core().with_database(
      [&](storage::Database& db) { return storage::TrackedContextRepository::list_for_project(db, a.project_id); });
  ASSERT_TRUE(tracked.has_value());
  const auto copy_rows = std::ranges::count_if(
      *tracked, [](const auto& row) { return row.relative_path.find(".conflict-") != std::string::npos; });
  EXPECT_EQ(copy_rows, 1);
  EXPECT_EQ(harness.remote_files().at(copy), kUsersSave);
}

// A kill can leave aside a save that made a file of exactly the size limit longer: its first
// bytes are the file's base, and only the rest is the user's.
// Fault: the leftover was hashed up to the size limit alone, taken for the base's bytes kept
// elsewhere, and removed with the user's appended text.
TEST(WriterLeftovers, ASaveThatGrewPastTheSizeLimitIsKeptThoughItBeginsWithTheBase) {
  testing::TempDir scratch;
  const std::string at_limit(domain::kSyncedFileMaxBytes, 'x');
  const std::string grown = at_limit + "the user's appended line\n";
  const std::string leftover = ".cursor/rules/.tmp_quill_Gr0wn1";
  {
    TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), true);
    harness.start_with({{"AGENTS.md", "agents\n"}, {".cursor/rules/big.mdc", at_limit}});
    harness.a().write(leftover, grown);
  }
  TwoDeviceHarness harness(SharedStore::LocalFolder, scratch.path(), false);
  Device& a = harness.a();
  leftover_pass(harness, a);

  const Files copies = copies_of(a, ".cursor/rules/big.mdc");
  ASSERT_EQ(copies.size(), 1u);
  // Compared, not printed: a failure would print megabytes.
  EXPECT_TRUE(copies.begin()->second == grown);
  EXPECT_FALSE(a.has(leftover));
  EXPECT_TRUE(a.read(".cursor/rules/big.mdc") == at_limit);
}

}  // namespace
}  // namespace mq::service
