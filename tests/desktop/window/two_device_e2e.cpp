// Two machines share one local-folder store. This window is one of them; the other is the
// core in this test, on a database of its own. Both edit one file and sync; the window's
// dashboard shows the conflict, and its Keep Remote writes the other machine's text here while
// this machine's text is kept beside it as a backup, after which both machines hold the same
// files and have nothing left to do, and no view offers the resolved conflict again. A second
// conflict, met in the explorer, reads as one in its inspector until Keep Local settles it.

#include "app_instance.h"
#include "core/service/connections/provider_service.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/sync_service.h"
#include "fakes/in_memory_credential_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotesOrigin = "https://github.com/acme/notes.git";
constexpr const char* kWindowDeviceId = "5f0c2a9e-7d41-4b8e-9c36-2e1f0a7b4d55";
const std::map<std::string, std::string> kNotesFiles = {
    {"AGENTS.md", "# Agents\nRun the tests.\n"},
    {"CLAUDE.md", "Be brief.\n"},
};
constexpr const char* kEditThere = "# Agents\nRun the tests, then lint.\n";
constexpr const char* kEditHere = "# Agents\nRun the tests twice.\n";
constexpr const char* kSecondEditThere = "# Agents\nRun the tests, then lint, then format.\n";
constexpr const char* kSecondEditHere = "# Agents\nRun the tests twice, then lint.\n";

void write_text(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of a project folder (git metadata left out), path -> content.
std::map<std::string, std::string> project_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (!relative.starts_with(".git/") && entry.is_regular_file()) files[relative] = read_text(entry.path());
  }
  return files;
}

// The conflict dialog's buttons as a click would find them: enabled, or busy with a request.
constexpr const char* kFooterButtonsScript = R"js(
  return [...document.querySelectorAll('.mq-conflict__footer button')].map((button) =>
    `${button.textContent.trim()}: disabled=${button.disabled}, busy=${button.getAttribute('aria-busy')}`).join('; ');
)js";

// The texts of the dialog's highlighted (primary) buttons: a click on the default must never
// write over either side's text.
constexpr const char* kPrimaryButtonsScript = R"js(
  return [...document.querySelectorAll('.mq-conflict button.mq-btn--primary')].map((button) => button.textContent.trim());
)js";

// The backups of AGENTS.md in a project folder, file name -> content.
std::map<std::string, std::string> agents_backups(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& [relative, content] : project_files(folder)) {
    if (relative.starts_with("AGENTS.md.bak.")) found.emplace(relative, content);
  }
  return found;
}

// A clone of the notes repository holding the shared files.
fs::path make_notes_clone(const fs::path& parent) {
  const fs::path folder = parent / "notes";
  for (const auto& [relative, content] : kNotesFiles) write_text(folder / relative, content);
  write_text(folder / ".git" / "config", std::string("[remote \"origin\"]\n\turl = ") + kNotesOrigin + "\n");
  write_text(folder / ".git" / "HEAD", "ref: refs/heads/main\n");
  return folder;
}

// One machine's core on its database, connected to the shared store folder, with the notes
// clone registered and scanned.
struct CoreMachine {
  service::CoreServiceContainer container;
  std::string project_id;

  static CoreMachine open(const fs::path& data_dir, const std::string& device_id, const fs::path& store,
                          const fs::path& clone) {
    fs::create_directories(data_dir);
    service::CoreServiceParts parts;
    parts.credentials = std::make_shared<InMemoryCredentialStore>();
    auto created = service::CoreServiceContainer::create(
        {data_dir / "marrowquill.db", device_id, data_dir, data_dir / "logs"}, std::move(parts));
    if (!created) throw std::runtime_error(created.error().to_debug_text());
    CoreMachine machine{std::move(*created), ""};
    auto connected = service::ProviderService::connect_icloud_drive(machine.container, store.string());
    if (!connected) throw std::runtime_error(connected.error().to_debug_text());
    auto project = machine.container.register_project(clone.string(), std::nullopt, std::nullopt);
    if (!project) throw std::runtime_error(project.error().to_debug_text());
    machine.project_id = project->id;
    if (auto scanned = machine.container.scan_project_context(project->id, std::nullopt); !scanned) {
      throw std::runtime_error(scanned.error().to_debug_text());
    }
    return machine;
  }

  model::CommitResult sync() {
    auto result = service::SyncService::sync_project(container, project_id, std::string("manual_sync"));
    if (!result) throw std::runtime_error(result.error().to_debug_text());
    return std::move(*result);
  }
};

TEST(TwoDevicesInTheWindow, AConflictResolvedOnTheDashboardOrInTheExplorerIsOfferedNoMoreAndReadsSynced) {
  TempDir scratch;
  const fs::path store = scratch.path() / "store";
  const fs::path window_data = scratch.path() / "window-data";

  // The other machine shares the project first; this one, set up before its window opens,
  // joins with the same files (so its first sync only records them as in step).
  const fs::path clone_there = make_notes_clone(scratch.path() / "there");
  CoreMachine there = CoreMachine::open(scratch.path() / "there-data", "other-machine", store, clone_there);
  ASSERT_EQ(there.sync().committed_files.size(), kNotesFiles.size());
  const fs::path clone_here = make_notes_clone(scratch.path() / "here");
  std::string project_here;
  {
    write_text(window_data / "device_id", kWindowDeviceId);
    CoreMachine here = CoreMachine::open(window_data, kWindowDeviceId, store, clone_here);
    const auto joined = here.sync();
    ASSERT_EQ(joined.status, model::SyncActivityStatus::Success) << joined.message;
    ASSERT_TRUE(here.container.set_onboarding_version(1).has_value());
    project_here = here.project_id;
  }

  AppInstance app({window_data, {}});
  // The other machine edits and syncs first; then this one edits the same file.
  write_text(clone_there / "AGENTS.md", kEditThere);
  ASSERT_EQ(there.sync().status, model::SyncActivityStatus::Success);
  write_text(clone_here / "AGENTS.md", kEditHere);

  // The first half is seen in the light theme the desktop asks for (the page follows the system
  // by default), the rest in the dark theme.
  EXPECT_EQ(app.theme(), "light");
  app.open_view_from_drawer("Dashboard");
  ASSERT_TRUE(app.wait_for_page_text("Developer Context Dashboard"));
  app.click(button("Sync All"));
  const Locator dialog = css(".mq-conflict");
  ASSERT_TRUE(app.wait_for_text(dialog, "AGENTS.md"));
  EXPECT_TRUE(app.wait_for_page_text("Sync halted: 1 conflict(s) detected in 'notes'. Please resolve to continue."));
  ASSERT_TRUE(app.wait_for_text(css("[aria-label='This device']"), "Run the tests twice."));
  ASSERT_TRUE(app.wait_for_text(css("[aria-label='Store']"), "Run the tests, then lint."));
  // This machine's own new line reads as its addition to the store's text, not as a deletion.
  EXPECT_TRUE(app.wait_for_text(css("[aria-label='This device'] tr[data-kind='added']"), "Run the tests twice."));
  EXPECT_TRUE(app.wait_for_text(css("[aria-label='Store'] tr[data-kind='deleted']"), "Run the tests, then lint."));
  for (const auto& primary : app.script(kPrimaryButtonsScript)) {
    const std::string text = primary.get<std::string>();
    EXPECT_FALSE(text.starts_with("Keep") || text.starts_with("Accept All")) << "the default button is " << text;
  }
  app.screenshot("two-device-sync-all-halted");

  // Closed unresolved, the conflict stays on the dashboard as the newest recent activity with
  // its Resolve action (the view reads the activities afresh when it opens). The card shows
  // the conflict too, never the local edit as a plain pending push.
  app.click(css(".mq-conflict__footer button:first-child"));
  ASSERT_TRUE(app.wait_gone(dialog));
  app.expect_nothing_blurred("the conflict dialog");
  app.screenshot("two-device-dashboard-halted");
  app.open_view_from_drawer("Activity History");
  app.open_view_from_drawer("Settings");
  app.click(button("Appearance & Theme"));
  app.click({"xpath", "//button[contains(@class, 'mqs-choice')][contains(., 'Dark Mode')]"});
  ASSERT_TRUE(wait_until([&] { return app.theme() == "dark"; }));
  app.open_view_from_drawer("Dashboard");
  const Locator newest = css(".mq-dash-activity__entry:first-child");
  ASSERT_TRUE(app.wait_for_text(newest, "Sync halted: 1 conflict(s) detected with remote for 'notes'"));
  const Locator resolve = {
      "xpath", "(//li[contains(@class, 'mq-dash-activity__entry')])[1]//button[normalize-space(.)='Resolve']"};
  app.element(resolve);
  EXPECT_TRUE(app.wait_for_text(css("article[aria-label='notes'] .mq-sync-badge"), "Conflict (1)"));
  app.screenshot("two-device-dashboard-conflict");
  EXPECT_EQ(read_text(clone_here / "AGENTS.md"), kEditHere) << "nothing is written before the user decides";

  // Left for later, the conflict is offered in the explorer too: its notice opens the dialog
  // again, its tree row is marked, and Escape hands the focus back to the notice's button.
  app.open_view_from_drawer("Context Explorer");
  const Locator notice = with_text("*[@role='alert']", "Remote conflict detected on 1 file(s). Resolution required.");
  app.element(notice);
  EXPECT_TRUE(app.wait_for_text(with_text("*[@role='treeitem']", "AGENTS.md"), "Conflict"));
  app.screenshot("two-device-explorer-conflict-left");
  app.press(button("Resolve…"), "\uE007");
  ASSERT_TRUE(app.wait_for_text(css("[aria-label='Store']"), "Run the tests, then lint."));
  app.press(css(".mq-conflict__footer button:first-child"), "\uE00C");
  ASSERT_TRUE(app.wait_gone(dialog));
  app.expect_nothing_blurred("the conflict dialog");
  EXPECT_TRUE(app.wait_for_focus("button Resolve…"));
  app.open_view_from_drawer("Dashboard");
  ASSERT_TRUE(app.wait_for_text(newest, "Sync halted: 1 conflict(s) detected with remote for 'notes'"));

  app.click(resolve);
  ASSERT_TRUE(app.wait_for_text(css("[aria-label='Store']"), "Run the tests, then lint."));
  app.screenshot("two-device-conflict-from-activity");
  app.click(button("Keep Remote (Download)"));
  // A dialog still open says why (a refusal or a failure shown in it, the file as it is), and
  // whether a second click does what the first did not (a click lost to a dialog still moving).
  if (!app.wait_gone(dialog)) {
    const std::string shown = app.text(dialog);
    const std::string buttons = app.script(kFooterButtonsScript).dump();
    const std::string file = read_text(clone_here / "AGENTS.md");
    app.click(button("Keep Remote (Download)"));
    const bool second_click_closed = app.wait_gone(dialog);
    FAIL() << "the dialog still shows: " << shown << "\nthe file holds: " << file << "\nits buttons: " << buttons
           << "\na second click " << (second_click_closed ? "closed it" : "did not close it either");
  }
  ASSERT_TRUE(app.wait_for_page_text("✓ 'notes' resolved and synced successfully."));
  EXPECT_EQ(read_text(clone_here / "AGENTS.md"), kEditThere);
  ASSERT_TRUE(app.wait_for_text(css("article[aria-label='notes'] .mq-sync-badge"), "Synced"));
  app.screenshot("two-device-resolved");

  // Resolved, the conflict is offered nowhere any more: the dashboard's activity keeps its
  // record without the action, and so does the activity view (its rows come with the states).
  // This machine's text was not thrown away: it stands beside the file, and the history says where.
  EXPECT_TRUE(app.wait_gone(
      {"xpath", "//li[contains(@class, 'mq-dash-activity__entry')]//button[normalize-space(.)='Resolve']"}));
  const auto backups = agents_backups(clone_here);
  ASSERT_EQ(backups.size(), 1u);
  const std::string backup = backups.begin()->first;
  EXPECT_EQ(backups.begin()->second, kEditHere);
  app.open_view_from_drawer("Activity History");
  ASSERT_TRUE(
      app.wait_for_text(css(".mq-activity__table"), "Sync halted: 1 conflict(s) detected with remote for 'notes'"));
  EXPECT_TRUE(app.wait_for_page_text("it is kept as '" + backup + "'"));
  EXPECT_FALSE(app.exists(button("Resolve Conflicts")));
  app.screenshot("two-device-activity-resolved");

  // The backup reached the store as a conflict copy does. The other machine is offered it for
  // review and changes none of its files, and both hold the same context files.
  EXPECT_TRUE(std::ranges::any_of(fs::recursive_directory_iterator(store),
                                  [&](const fs::directory_entry& entry) { return entry.path().filename() == backup; }));
  const auto settled = there.sync();
  EXPECT_EQ(settled.status, model::SyncActivityStatus::Success) << settled.message;
  EXPECT_TRUE(settled.message.contains("awaiting user review")) << settled.message;
  EXPECT_EQ(settled.committed_files, std::vector<std::string>{backup}) << settled.message;
  EXPECT_TRUE(settled.deleted_files.empty()) << settled.message;
  auto files_here = project_files(clone_here);
  files_here.erase(backup);
  EXPECT_EQ(project_files(clone_there), files_here);

  // A second conflict, met in the explorer: its inspector says so, and once Keep Local has
  // settled it, says that the file is synchronised.
  write_text(clone_there / "AGENTS.md", kSecondEditThere);
  // The other machine takes what the store sends from here on, so its pass sends its own edit
  // rather than stopping at the review the backup still waits in.
  ASSERT_TRUE(
      there.container.set_project_ingest_policy(there.project_id, model::RemoteIngestPolicy::ApplyToLocal).has_value());
  const auto sent_there = there.sync();
  ASSERT_EQ(sent_there.status, model::SyncActivityStatus::Success) << sent_there.message;
  ASSERT_TRUE(sent_there.message.contains("1 file uploaded")) << sent_there.message;
  write_text(clone_here / "AGENTS.md", kSecondEditHere);
  app.open_view_from_drawer("Dashboard");
  app.click({"xpath", "//article[@aria-label='notes']//button[contains(normalize-space(.), 'Context Explorer')]"});
  ASSERT_TRUE(app.wait_for_text(css(".mq-explorer__name"), "notes"));
  app.click(with_text("*[@role='treeitem']", "AGENTS.md"));
  ASSERT_TRUE(app.wait_for_text(css(".mq-viewer__name"), "AGENTS.md"));
  if (!app.exists(button("Hide Details"))) app.click(button("Show Details"));
  app.click(button("Sync to Remote"));
  ASSERT_TRUE(app.wait_for_text(dialog, "AGENTS.md"));
  EXPECT_TRUE(app.wait_for_exact_text(css(".mq-badge--status"), "Conflict"));
  app.click(button("Keep Local"));
  ASSERT_TRUE(app.wait_gone(dialog));
  EXPECT_TRUE(app.wait_for_exact_text(css(".mq-badge--status"), "Synced"));
  app.script("document.querySelector('.mq-badge--status').scrollIntoView({ block: 'center' }); return true;");
  app.screenshot("two-device-explorer-resolved");
  EXPECT_EQ(read_text(clone_here / "AGENTS.md"), kSecondEditHere);

  // The other machine takes this one's text, then finds nothing to do, and both hold the same files.
  EXPECT_EQ(there.sync().status, model::SyncActivityStatus::Success);
  EXPECT_EQ(read_text(clone_there / "AGENTS.md"), kSecondEditHere);
  const auto quiet = there.sync();
  EXPECT_EQ(quiet.status, model::SyncActivityStatus::Success) << quiet.message;
  EXPECT_TRUE(quiet.committed_files.empty() && quiet.deleted_files.empty()) << quiet.message;
  // The backup came with the store's files once the other machine took them: both hold the same.
  EXPECT_EQ(project_files(clone_there), project_files(clone_here));
  const Json state = app.invoke("get_canonical_sync_state", {{"projectId", project_here}});
  ASSERT_EQ(state.at("ok"), true) << state.dump();
  EXPECT_EQ(state.at("value").at("conflictCount"), 0) << state.dump();
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace mq::testing
