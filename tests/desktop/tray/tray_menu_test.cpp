/*
 * Renders tray menus to text lines and compares them with expected ones, so a single comparison
 * covers ids, labels, order and the enabled flag. The tests enter at three depths: state read from
 * a fixture's store, hand-built menu state turned into rows, and bare facts given to the rule that
 * picks one project's text. In the parameterised suite add() has to run before the menu is read,
 * because it sets the project id that the file states, the activity records and the expected row
 * share. The action rows below the projects come from one shared list, so a change to them is made
 * in one place.
 */
#include "desktop/tray/tray_menu.h"

#include "core/domain/synced_file.h"
#include "core/service/app/tray_project_row.h"
#include "core/util/content_hash.h"
#include "support/container_fixture.h"
#include "support/waiting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mq::desktop {
namespace {

using model::ProjectSyncStatus;
using model::ProjectSyncSummary;
using namespace std::chrono_literals;

// The rows as lines: "id|text|on" (or "off"), "---" for a separator, a submenu's rows
// indented under ">text".
void describe_tray_rows(const std::vector<TrayMenuRow>& rows, const std::string& indent,
                        std::vector<std::string>& out) {
  // Recursion appends to the same output vector, so a submenu's rows follow their heading directly
  // and precede its next sibling. Each level adds two spaces: the first row under Pause Sync
  // becomes "  pause_15m|15 minutes|on".
  for (const auto& row : rows) {
    switch (row.kind) {
      case TrayMenuRow::Kind::Separator:
        out.push_back(indent + "---");
        break;
      case TrayMenuRow::Kind::Submenu:
        // A heading contributes its text alone; id and enabled flag are written for items.
        out.push_back(indent + ">" + row.text);
        describe_tray_rows(row.children, indent + "  ", out);
        break;
      case TrayMenuRow::Kind::Item:
        out.push_back(indent + row.id + "|" + row.text + "|" + (row.enabled ? "on" : "off"));
        break;
    }
  }
}

std::vector<std::string> described_tray_rows(const std::vector<TrayMenuRow>& rows) {
  std::vector<std::string> out;
  describe_tray_rows(rows, "", out);
  return out;
}

// Everything below the project rows, the same in every menu.
const std::vector<std::string> kTrayActionLines = {
    "sync_now|Sync Now|on",
    "sync_push|Sync to Remote|on",
    "sync_pull|Sync from Remote|on",
    "---",
    ">Pause Sync",
    "  pause_15m|15 minutes|on",
    "  pause_1h|1 hour|on",
    "  pause_indefinite|Until resumed|on",
    "  ---",
    "  resume_sync|Resume Sync|on",
    "---",
    "open_app|Open Marrowquill|on",
    "open_settings|Settings|on",
    "---",
    "quit|Quit|on",
};

// The head has to bring its own closing "---", because the shared list starts straight with
// sync_now.
std::vector<std::string> tray_lines_with(std::vector<std::string> head) {
  head.insert(head.end(), kTrayActionLines.begin(), kTrayActionLines.end());
  return head;
}

// The separator that closes the project list exists only when there are projects. With none, the
// header's separator is followed directly by the actions, not by a second "---".
TEST(TrayMenuRowsTest, WithoutProjectsThereIsNoSecondSeparator) {
  model::TrayMenuState state;
  state.status_label = "No projects tracked";
  EXPECT_EQ(described_tray_rows(tray_menu_rows(state)),
            tray_lines_with({"tray_header|Marrowquill \u2022 No projects tracked|off", "---"}));
}

// Seven projects are added and five rows expected, in the order of adding, while the header still
// counts all seven. The cap therefore applies to the rows and not to the summary.
TEST(TrayMenuRowsTest, TheFiveOldestProjectsFromTheStoreWithTheirStatus) {
  testing::ContainerFixture fixture;
  std::vector<std::string> ids;
  const char* names[] = {"notes_app", "pending-one", "conflicted", "paused-alone", "fifth", "sixth", "seventh"};
  for (const char* name : names) {
    testing::ContainerFixture::ProjectRow row{.name = name};
    // This pause is still running when the menu is read, yet the expected row is "Not on this
    // device": a missing folder ranks above a pause.
    if (std::string_view(name) == "paused-alone") row.paused_until = util::now_utc() + 1h;
    ids.push_back(fixture.add_project(row));
  }

  // None of them has a folder on this device: none is synced here.
  EXPECT_EQ(described_tray_rows(tray_menu_rows(tray_menu_state_or_substitute(fixture.container()))),
            tray_lines_with({
                "tray_header|Marrowquill \u2022 0 of 7 projects synced|off",
                "---",
                "proj_" + ids[0] + "|  notes_app (Not on this device)|off",
                "proj_" + ids[1] + "|  pending-one (Not on this device)|off",
                "proj_" + ids[2] + "|  conflicted (Not on this device)|off",
                "proj_" + ids[3] + "|  paused-alone (Not on this device)|off",
                "proj_" + ids[4] + "|  fifth (Not on this device)|off",
                "---",
            }));
}

// What one project looks like on disk and in the store's records, for its tray row.
enum class TrayProject {
  Synced,
  NeverSynced,
  EditedHere,
  // Differs from EditedHere only by a recorded conflict; the files and their stored states are set
  // up alike.
  EditedAgainstAStoreChange,
  TooLarge,
  LastPassFailed,
  // Recorded with status Success and no details, just like an ordinary good pass, so the summary
  // text is what tells the two apart.
  HaltedForReview,
  FailedThenSynced,
  CloudOnly,
  // The project has a path, but nothing exists there. CloudOnly has no path at all, which is a
  // normal state and not a failure.
  FolderGone,
  NoFiles,
};

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores. The row is the text inside the parentheses, the header the text after the
// bullet.
struct TrayProjectCase {
  const char* name;
  TrayProject project;
  const char* row;
  const char* header;
};

// One project of the given kind in a fresh store; every file's bytes are real, so the row
// comes from the same per-file state the project card shows.
class TrayProjectRowTest : public ::testing::TestWithParam<TrayProjectCase> {
 protected:
  // Sets up the disk first, then the project, then its files and records. The project has to exist
  // before the switch, since synced_file() and record() both use id_.
  void add(TrayProject kind) {
    const auto folder = fixture_.dir().path() / "project";
    // Made for every kind, even where the project's path is later removed or points elsewhere,
    // because write() puts its files here and does not create folders.
    std::filesystem::create_directories(folder);
    testing::ContainerFixture::ProjectRow row{.name = "project", .local_path = folder.string()};
    if (kind == TrayProject::CloudOnly) row.local_path.reset();
    if (kind == TrayProject::FolderGone) row.local_path = (fixture_.dir().path() / "gone").string();
    id_ = fixture_.add_project(row);
    switch (kind) {
      case TrayProject::Synced:
      case TrayProject::CloudOnly:
      case TrayProject::FolderGone:
        synced_file("AGENTS.md", "agents");
        break;
      case TrayProject::NeverSynced:
        synced_file("AGENTS.md", "agents");
        // This file gets no stored state. That alone turns a project that would read "Synced" into
        // "Not yet synced".
        write("CLAUDE.md", "written here, never synced");
        break;
      case TrayProject::EditedHere:
        synced_file("AGENTS.md", "agents");
        // Replaces the bytes after their hash was stored, so the disk differs while base and store
        // copy still agree: one change to push.
        write("AGENTS.md", "edited here");
        break;
      case TrayProject::EditedAgainstAStoreChange:
        synced_file("AGENTS.md", "agents");
        write("AGENTS.md", "edited here");
        // The stored state still has equal hashes for base and store copy, so the store's change
        // is known from this record alone. Without it the row would be "1 pending", as for
        // EditedHere.
        record(model::SyncActivityStatus::Conflict, "Sync halted: 1 conflict(s) detected",
               R"([{"relativePath":"AGENTS.md","remoteHash":")" + testing::hash_of('3') + R"("}])");
        break;
      case TrayProject::TooLarge:
        synced_file("AGENTS.md", "agents");
        // One byte past the limit, taken from the constant so that the case follows it. A small
        // unsynced file in the same place gives "Not yet synced"; the size is what makes it "1
        // file not synced".
        write("CLAUDE.md", std::string(domain::kSyncedFileMaxBytes + 1, 'x'));
        break;
      case TrayProject::LastPassFailed:
        synced_file("AGENTS.md", "agents");
        // The files agree here, so the failure row can come only from this record.
        record(model::SyncActivityStatus::Failed, "Sync failed: the store refused the push");
        break;
      case TrayProject::HaltedForReview:
        synced_file("AGENTS.md", "agents");
        record(model::SyncActivityStatus::Success,
               "Incoming remote updates detected for 'project' (1 file(s), awaiting user review)");
        break;
      case TrayProject::FailedThenSynced:
        synced_file("AGENTS.md", "agents");
        // The order matters: the later success has to settle the earlier failure. With the failure
        // alone the row would be "Last sync failed".
        record(model::SyncActivityStatus::Failed, "Sync failed: the store refused the push");
        record(model::SyncActivityStatus::Success, "Everything up to date");
        break;
      case TrayProject::NoFiles:
        break;
    }
  }

  void write(std::string_view path, std::string_view content) {
    // Binary mode keeps the bytes exactly as given. The temporary stream is closed at the end of
    // the statement, so the content is on disk before the next call, and opening it again replaces
    // the earlier content.
    std::ofstream(fixture_.dir().path() / "project" / path, std::ios::binary) << content;
  }

  // A file whose bytes here, base and store copy agree, synchronised a minute ago.
  void synced_file(std::string_view path, std::string_view content) {
    write(path, content);
    // Hashing the argument instead of the file is enough because write() stores it byte for byte.
    const auto hash = util::compute_content_hash(content);
    fixture_.add_file_state(id_, path, hash, hash, "rev-1");
    // Agreeing copies without a sync time read as "Not yet synced", so the time is set explicitly.
    // The statement selects by path alone, which suffices while the fixture holds a single
    // project.
    fixture_.exec(fmt::format("UPDATE file_states SET last_sync_timestamp = '{}' WHERE relative_path = '{}'",
                              util::format_db_time(util::now_utc() - 1min), path));
  }

  void record(model::SyncActivityStatus status, std::string_view summary,
              std::optional<std::string> details = std::nullopt) {
    // ASSERT_TRUE leaves only this helper. After a failed record the test body goes on, and its
    // row comparisons are reported as well.
    ASSERT_TRUE(fixture_.container().record_sync_activity(id_, status, summary, std::move(details)).has_value());
  }

  testing::ContainerFixture fixture_;
  // Empty until add() has stored the project.
  std::string id_;
};

TEST_P(TrayProjectRowTest, TheRowSaysWhatIsTrueOfTheProject) {
  const auto& c = GetParam();
  add(c.project);
  const auto lines = described_tray_rows(tray_menu_rows(tray_menu_state_or_substitute(fixture_.container())));
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], fmt::format("tray_header|Marrowquill \u2022 {}|off", c.header));
  EXPECT_EQ(lines[2], fmt::format("proj_{}|  project ({})|off", id_, c.row));
}

// The row speaks of the project and the header of the whole store, so one state can be counted in
// two units: a file too large is "1 file not synced" in the row but "1 project not synced" in the
// header. States that merely wait, such as a review or a project without a folder, lower the
// synced count without the "!" mark.
const TrayProjectCase kTrayProjectCases[] = {
    {"every_copy_agrees", TrayProject::Synced, "\u2713 Synced", "\u25CF All Synced"},
    {"a_file_never_synced", TrayProject::NeverSynced, "Not yet synced", "0 of 1 projects synced"},
    {"an_edit_here", TrayProject::EditedHere, "\u2191 1 pending", "\u2191 1 pending change"},
    {"an_edit_against_a_store_change", TrayProject::EditedAgainstAStoreChange, "! Conflict", "! 1 conflict detected"},
    {"a_file_too_large", TrayProject::TooLarge, "1 file not synced", "! 1 project not synced"},
    {"the_last_pass_failed", TrayProject::LastPassFailed, "Last sync failed", "! 1 project not synced"},
    {"store_changes_wait_for_review", TrayProject::HaltedForReview, "Awaiting your review", "0 of 1 projects synced"},
    {"a_failure_a_later_pass_settled", TrayProject::FailedThenSynced, "\u2713 Synced", "\u25CF All Synced"},
    {"no_folder_on_this_device", TrayProject::CloudOnly, "Not on this device", "0 of 1 projects synced"},
    {"the_folder_is_gone", TrayProject::FolderGone, "Folder cannot be read", "! 1 project not synced"},
    {"no_pass_yet_and_no_files", TrayProject::NoFiles, "Not yet synced", "0 of 1 projects synced"},
};

INSTANTIATE_TEST_SUITE_P(EveryState, TrayProjectRowTest, ::testing::ValuesIn(kTrayProjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tray reads the state often: its scan keeps the digests, so the next read of an unchanged
// file takes the digest instead of hashing the file again. The cache keeps no digest of a file
// that may still change within the file system's time stamp granularity, so the reads go on
// until the files are older than that.
TEST(TrayMenuRowsTest, ReadingTheStateKeepsTheDigestsOfTheFiles) {
  testing::ContainerFixture fixture;
  const auto folder = fixture.dir().path() / "project";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "AGENTS.md") << "agents";
  std::ofstream(folder / "CLAUDE.md") << "claude";
  (void)fixture.add_project({.name = "project", .local_path = folder.string()});
  // Adding a project reads none of its files, so digests found later come from the tray's reads.
  ASSERT_EQ(fixture.container().scan_digests().size(), 0u);

  EXPECT_TRUE(testing::wait_until(
      [&] {
        (void)tray_menu_state_or_substitute(fixture.container());
        // One digest each for AGENTS.md and CLAUDE.md. The returned state is dropped, since only
        // the effect on the cache matters here.
        return fixture.container().scan_digests().size() == 2u;
      },
      "the tray's read keeps a digest of each file"));
}

// The rule over its facts, for the orders a real store is slow to set up.
TEST(TrayMenuRowsTest, ProjectStatusTakesTheFirstRuleThatApplies) {
  using model::FileSyncStatus;
  using service::LastPassOutcome;
  // With synced_once false the sync time stays unset, which is what separates "never" from
  // "synced" below; their statuses and counts are equal.
  const auto files = [](FileSyncStatus overall, uint64_t push, uint64_t pull, uint64_t conflicts, bool synced_once) {
    model::CanonicalSyncState state;
    state.overall_status = overall;
    state.pending_push_count = push;
    state.pending_pull_count = pull;
    state.conflict_count = conflicts;
    if (synced_once) state.last_synced_at = util::now_utc();
    return state;
  };
  const auto synced = files(FileSyncStatus::Synced, 0, 0, 0, true);
  const auto conflicted = files(FileSyncStatus::Conflict, 2, 0, 2, true);
  // Has changes in both directions. The expected row is "12 pending", so the overall status picks
  // the direction and the single pull is not mentioned.
  const auto to_push = files(FileSyncStatus::LocalChanges, 12, 1, 0, true);
  const auto to_pull = files(FileSyncStatus::RemoteChanges, 0, 3, 0, true);
  const auto local_only = files(FileSyncStatus::LocalOnly, 0, 0, 0, true);
  const auto never = files(FileSyncStatus::Synced, 0, 0, 0, false);
  // The numbers differ on purpose: 1 to push, 4 items, 2 of them in error. The expected "2 files
  // not synced" can therefore come only from counting the items in error.
  auto left_out = files(FileSyncStatus::Error, 1, 0, 0, true);
  left_out.items.resize(4);
  left_out.items[1].status = FileSyncStatus::Error;
  left_out.items[3].status = FileSyncStatus::Error;

  // The facts point to the states above, which must outlive the cases. Facts left out keep their
  // defaults, and a project without readable files is among them: the empty {} gives "Folder
  // cannot be read".
  struct Case {
    const char* name;
    service::TrayRowFacts facts;
    const char* expected;
  };
  // Where two facts compete, the expected text shows which ranks higher: a conflict beats a
  // running pass, and a running pass beats 12 changes to push. A missing folder against a pause is
  // not among these pairs; the seven-project test covers it.
  const Case cases[] = {
      {"paused wins over a conflict", {.paused = true, .files = &conflicted}, "\u23F8 Paused"},
      {"no folder wins over the rest", {.on_this_device = false, .files = &conflicted}, "Not on this device"},
      {"a conflict shows through a pass", {.syncing = true, .files = &conflicted}, "! Conflict"},
      {"syncing", {.syncing = true, .files = &to_push}, "Syncing..."},
      {"a state that cannot be read", {}, "Folder cannot be read"},
      {"a conflict wins over a failure", {.files = &conflicted, .last_pass = LastPassOutcome::Failed}, "! Conflict"},
      {"a failure wins over changes to push",
       {.files = &to_push, .last_pass = LastPassOutcome::Failed},
       "Last sync failed"},
      {"a halt for review", {.files = &synced, .last_pass = LastPassOutcome::AwaitingReview}, "Awaiting your review"},
      {"files left out, counted", {.files = &left_out}, "2 files not synced"},
      {"changes to push, counted", {.files = &to_push}, "\u2191 12 pending"},
      {"store changes to pull, counted", {.files = &to_pull}, "\u2193 3 pending pull"},
      {"a file only here", {.files = &local_only}, "Not yet synced"},
      {"copies agree but no pass recorded", {.files = &never}, "Not yet synced"},
      {"every copy agrees", {.files = &synced}, "\u2713 Synced"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::tray_row_text(service::tray_project_row(c.facts)), c.expected) << c.name;
  }
}

TEST(TrayMenuRowsTest, APausedRowSaysPausedWhateverElseItSays) {
  ProjectSyncSummary project;
  project.status_text = "! Conflict";
  EXPECT_EQ(tray_project_status(project), "! Conflict");
  // Only the flag changes between the two checks, so the new text is due to is_paused and not to
  // the stored status.
  project.is_paused = true;
  EXPECT_EQ(tray_project_status(project), "\u23F8 Paused");
}

TEST(TrayMenuRowsTest, ProjectNamesAreTakenLiterally) {
  model::TrayMenuState state;
  state.status_label = "\u25CF All Synced";
  ProjectSyncSummary project;
  project.project_id = "p-1";
  // Single and double underscores, which menu toolkits commonly read as access keys, and markup
  // tags. The row text must keep each character unescaped.
  project.project_name = "_my__notes_ <b>x</b>";
  project.status_text = "\u2713 Synced";
  state.projects.push_back(project);
  const auto rows = tray_menu_rows(state);
  ASSERT_GT(rows.size(), 3u);
  EXPECT_EQ(rows[2].text, "  _my__notes_ <b>x</b> (\u2713 Synced)");
  EXPECT_EQ(rows[2].id, "proj_p-1");
  // The separator that closes the project list, directly after the only project.
  EXPECT_EQ(rows[3].kind, TrayMenuRow::Kind::Separator);
}

TEST(TrayMenuRowsTest, AStateThatCannotBeReadGivesTheSubstituteMenu) {
  testing::ContainerFixture fixture;
  (void)fixture.add_project({.name = "hidden"});
  // The project is added before this, so its absence from the menu shows that the read failed and
  // not that the store was empty. The substitute menu uses the application's name as status, hence
  // the doubled name in the header, and keeps its actions enabled.
  fixture.poison_database_lock();
  EXPECT_EQ(described_tray_rows(tray_menu_rows(tray_menu_state_or_substitute(fixture.container()))),
            tray_lines_with({"tray_header|Marrowquill \u2022 Marrowquill|off", "---"}));
}

}  // namespace
}  // namespace mq::desktop
