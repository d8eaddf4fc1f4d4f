// The tray as the desktop's tray host sees it: the real application under Xvfb on a private
// session bus, where a fake StatusNotifierWatcher of the tests' own stands in for the host.
// The item's properties and its menu are read, and its rows clicked, over D-Bus
// (com.canonical.dbusmenu). The program is started directly where the page need not answer,
// and through WebKitWebDriver where the test talks to the page.

#include "bridge_scripts.h"
#include "core/model/file_state.h"
#include "core/model/pending_change.h"
#include "core/service/core_service_container.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/uuid.h"
#include "fakes/fake_github.h"
#include "fakes/fake_status_notifier_watcher.h"
#include "fakes/in_memory_credential_store.h"
#include "keyring_daemon.h"
#include "page_scripts.h"
#include "session_bus.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "tray_item_client.h"
#include "webdriver_session.h"
#include "x11_windows.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTrayTestPage = "marrowquill://localhost/index.html";

// Waits for the condition; the suite's failure deadline (a minute times the test time scale)
// only bounds a failure.
bool tray_test_wait(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + failure_deadline();
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string tray_test_read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Below the project rows every menu reads the same, as the host gets it: "label|on" (or
// "off"), "---" for a separator, a submenu's rows indented under ">label".
std::vector<std::string> tray_lines_after(std::vector<std::string> head) {
  const std::vector<std::string> actions = {
      "Sync Now|on",
      "Sync to Remote|on",
      "Sync from Remote|on",
      "---",
      ">Pause Sync",
      "  15 minutes|on",
      "  1 hour|on",
      "  Until resumed|on",
      "  ---",
      "  Resume Sync|on",
      "---",
      "Open Marrowquill|on",
      "Settings|on",
      "---",
      "Quit|on",
  };
  head.insert(head.end(), actions.begin(), actions.end());
  return head;
}

// The library the app opens for its tray icon; without it every start runs windowed, and the
// tests would only see "no tray item registered".
constexpr const char* kTrayLibraryFile = "libayatana-appindicator3.so.1";

// Looked at once and kept loaded: unloading it would leave what its start-up allocated unreachable.
std::optional<std::string> missing_tray_library() {
  static const bool present = ::dlopen(kTrayLibraryFile, RTLD_LAZY | RTLD_LOCAL) != nullptr;
  if (present) return std::nullopt;
  return std::string("the tray library ") + kTrayLibraryFile +
         " is not installed (Debian package libayatana-appindicator3-1; scripts/install-deps.sh installs it)";
}

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() : data_dir_(scratch_.path() / "data") { fs::create_directories(data_dir_); }

  void SetUp() override {
    if (const auto missing = missing_tray_library()) GTEST_FAIL() << *missing;
  }

  ~TrayTest() override {
    session_.reset();
    if (child_ > 0 && !child_status_) {
      ::kill(child_, SIGTERM);
      ::waitpid(child_, nullptr, 0);
    }
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> entries{"MARROWQUILL_DATA_DIR=" + data_dir_.string(), "ASAN_OPTIONS=detect_leaks=0"};
    entries.insert(entries.end(), extra_environment_.begin(), extra_environment_.end());
    return entries;
  }

  // Starts the program as a user does: it loads its page itself.
  void launch() {
    wait_for_no_running_instance();
    child_status_.reset();
    child_ = spawn_program({.argv = {MARROWQUILL_APP_PROGRAM}, .environment = environment_with(environment())});
  }

  // Starts it in its automation mode under WebKitWebDriver, with the page ready to be talked to.
  WebDriverSession& drive() {
    wait_for_no_running_instance();
    fs::remove(exit_file());
    session_ = std::make_unique<WebDriverSession>(environment(), exit_file());
    session_->open_page(kTrayTestPage);
    EXPECT_TRUE(tray_test_wait(
        [&] { return session_->execute("return typeof window.__MARROWQUILL_BRIDGE__ === 'object'") == true; }));
    return *session_;
  }

  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return session_->execute_async(kBridgeInvokeScript, Json::array({command, args}));
  }

  // How the last start ended, once it has.
  std::optional<int> exit_status() {
    if (session_ != nullptr) {
      std::ifstream in(exit_file());
      int status = -1;
      if (in >> status) return status;
      return std::nullopt;
    }
    if (child_ > 0 && !child_status_) {
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) child_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return child_status_;
  }

  // The item of the start that registered after the `earlier` ones before it.
  std::unique_ptr<TrayItemClient> tray_item(std::size_t earlier = 0) {
    const auto item = tray_host_->wait_for_item(earlier);
    if (!item) throw std::runtime_error("no tray item registered with the host");
    return std::make_unique<TrayItemClient>(item->bus_name, item->object_path);
  }

  // The menu's lines once the exported menu shows these (or what it shows at the end).
  static std::vector<std::string> menu_once(TrayItemClient& tray, const std::vector<std::string>& expected) {
    std::vector<std::string> lines;
    (void)tray_test_wait([&] { return (lines = menu_lines(tray.menu())) == expected; });
    return lines;
  }

  bool logged(const std::string& text) const {
    std::string all;
    if (!fs::exists(data_dir_ / "logs")) return false;
    for (const auto& entry : fs::directory_iterator(data_dir_ / "logs")) all += tray_test_read(entry.path());
    return all.find(text) != std::string::npos;
  }

  // A container of the test's own over the application's database.
  service::CoreServiceContainer open_database() {
    service::CoreServiceConfig config{data_dir_ / "marrowquill.db", "test-device", data_dir_, data_dir_ / "logs"};
    service::CoreServiceParts parts;
    parts.credentials = std::make_shared<InMemoryCredentialStore>();
    auto container = service::CoreServiceContainer::create(config, std::move(parts));
    EXPECT_TRUE(container.has_value()) << container.error().to_debug_text();
    return std::move(*container);
  }

  std::set<std::string> queued_paths(service::CoreServiceContainer& database, const std::string& project_id) {
    std::set<std::string> paths;
    const auto changes = database.list_pending_changes(project_id, std::nullopt).value();
    for (const auto& change : changes) paths.insert(change.relative_path);
    return paths;
  }

  TempDir scratch_;
  fs::path data_dir_;
  std::vector<std::string> extra_environment_;
  // Stands in for the desktop's tray host; a test of a desktop without one ends it first.
  std::optional<FakeStatusNotifierWatcher> tray_host_{std::in_place};

 private:
  fs::path exit_file() const { return scratch_.path() / "exit-status"; }

  // A start while the previous one still holds the single-instance name would hand over.
  static void wait_for_no_running_instance() { EXPECT_TRUE(wait_for_single_instance_name_free()); }

  pid_t child_ = -1;
  std::optional<int> child_status_;
  std::unique_ptr<WebDriverSession> session_;
};

TEST_F(TrayTest, TheItemRegistersWithNoProjectOrOneAndQuitEndsWithZeroAfterTheFlush) {
  // No project: the item as the host sees it, its icon the logo written into a folder of the
  // user's own, and a menu with no second separator.
  launch();
  auto tray = tray_item();
  const auto item = tray->properties();
  EXPECT_EQ(item.at("Id"), "marrowquill-tray");
  EXPECT_EQ(item.at("Title"), "Marrowquill \u2014 AI Context Sync");
  EXPECT_EQ(item.at("Status"), "Active");
  EXPECT_EQ(item.at("IconName"), "marrowquill-tray");
  const fs::path icon_folder = item.at("IconThemePath");
  EXPECT_EQ(tray_test_read(icon_folder / "marrowquill-tray.png"), tray_test_read(MARROWQUILL_LOGO_FILE));
  EXPECT_EQ(fs::status(icon_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto no_project = tray_lines_after({"Marrowquill \u2022 No projects tracked|off", "---"});
  EXPECT_EQ(menu_once(*tray, no_project), no_project);
  EXPECT_TRUE(tray_test_wait([&] { return logged("Native system tray initialized successfully"); }));
  tray->click(tray->item_id("Quit"));
  ASSERT_TRUE(tray_test_wait([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);

  // One project: its row, then a separator; its file was never synced, so neither the row nor
  // the header says synced. A file written just before Quit is queued by the time the process
  // has ended.
  const fs::path folder = scratch_.path() / "project";
  fs::create_directories(folder);
  std::ofstream(folder / "AGENTS.md") << "agents";
  auto database = open_database();
  const auto project = database.register_project(folder.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(project.has_value()) << project.error().to_debug_text();
  launch();
  tray = tray_item(1);
  const auto one_project = tray_lines_after(
      {"Marrowquill \u2022 0 of 1 projects synced|off", "---", "  project (Not yet synced)|off", "---"});
  EXPECT_EQ(menu_once(*tray, one_project), one_project);
  std::ofstream(folder / "CLAUDE.md") << "written just before quitting from the tray";
  tray->click(tray->item_id("Quit"));
  ASSERT_TRUE(tray_test_wait([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
  EXPECT_TRUE(queued_paths(database, project->id).contains("CLAUDE.md"));
}

// Unsaved text in the explorer's editor holds the tray's Quit behind the question in the
// window: Keep Editing keeps the application running with the text; the next Quit asks again,
// and Discard Changes ends the application with 0, the file as it was.
TEST_F(TrayTest, QuitWithUnsavedTextAsksInTheWindowFirst) {
  const fs::path folder = scratch_.path() / "project";
  fs::create_directories(folder);
  std::ofstream(folder / "AGENTS.md") << "# Agents\n";
  {
    auto database = open_database();
    ASSERT_TRUE(database.register_project(folder.string(), std::nullopt, std::nullopt).has_value());
    ASSERT_TRUE(database.set_onboarding_version(1).has_value());
  }
  auto& page = drive();
  auto tray = tray_item();
  // Clicks the first match once it is there, the page is at rest (no dialog or drawer still
  // moving in) and it takes the click.
  const auto click = [&](const std::string& strategy, const std::string& selector) {
    EXPECT_TRUE(tray_test_wait([&] {
      const auto found = page.find_elements(strategy, selector);
      if (found.empty()) return false;
      try {
        if (page.execute(kPageAtRestScript) != true) return false;
        page.click(found.front());
        return true;
      } catch (const std::exception&) {
        return false;
      }
    })) << selector;
  };
  const auto shows = [&](const std::string& text) {
    const std::string script = "return document.body.innerText.includes(arguments[0])";
    return tray_test_wait([&] { return page.execute(script, Json::array({text})) == true; });
  };
  // The dialog has stopped moving in: a click lands where its button is shown.
  const auto settled = [&] { return tray_test_wait([&] { return page.execute(kPageAtRestScript) == true; }); };
  const std::string editor_text =
      "return document.querySelector(\"textarea[aria-label='File contents']\")?.value ?? ''";
  const std::string question = "Do you want to save your modifications";

  click("css selector", "button[aria-label='Toggle navigation menu']");
  click("css selector", "aside[aria-label='Navigation Drawer'] button[aria-label='Context Explorer']");
  click("xpath", "//*[@role='treeitem'][contains(normalize-space(.), 'AGENTS.md')]");
  click("css selector", ".mq-viewer [aria-label='View mode'] button:last-child");
  std::vector<std::string> editor;
  ASSERT_TRUE(tray_test_wait([&] { return !(editor = page.find_elements("css selector", "textarea")).empty(); }));
  page.send_keys(editor.front(), "Typed, not saved.");
  ASSERT_TRUE(shows("Unsaved Changes"));

  tray->click(tray->item_id("Quit"));
  ASSERT_TRUE(shows(question));
  ASSERT_TRUE(settled());
  click("xpath", "//button[contains(normalize-space(.), 'Keep Editing')]");
  ASSERT_TRUE(tray_test_wait([&] {
    return page.execute("return document.body.innerText").get<std::string>().find(question) == std::string::npos;
  }));
  EXPECT_NE(page.execute(editor_text).get<std::string>().find("Typed, not saved."), std::string::npos);
  EXPECT_FALSE(exit_status().has_value());

  tray->click(tray->item_id("Quit"));
  ASSERT_TRUE(shows(question));
  ASSERT_TRUE(settled());
  // The application ends on this click, so the click's own answer may be lost with it.
  const auto discard = page.find_elements("xpath", "//button[contains(normalize-space(.), 'Discard Changes')]");
  ASSERT_FALSE(discard.empty());
  try {
    page.click(discard.front());
  } catch (const std::exception&) {
  }
  ASSERT_TRUE(tray_test_wait([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
  EXPECT_EQ(tray_test_read(folder / "AGENTS.md"), "# Agents\n");
}

TEST_F(TrayTest, WithATrayClosingHidesTheWindowUntilTheSettingIsOff) {
  drive();
  (void)tray_item();
  X11Windows x11;
  std::optional<XWindowId> window;
  ASSERT_TRUE(tray_test_wait([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); }));

  // Close-to-tray on (the default) with the icon shown: closing hides, the application runs on.
  x11.request_close(*window);
  ASSERT_TRUE(tray_test_wait([&] { return !x11.is_mapped(*window); }));
  EXPECT_EQ(invoke("flush_on_exit").at("ok"), true) << "the hidden window's page still answers";
  EXPECT_FALSE(exit_status().has_value());

  // Off: the next close ends the application. The switch is read afresh at every close.
  {
    auto database = open_database();
    auto settings = database.get_user_settings().value();
    settings.minimize_to_tray_on_close = false;
    ASSERT_TRUE(database.update_user_settings(settings).has_value());
  }
  ASSERT_EQ(invoke("show_main_window").at("ok"), true);
  ASSERT_TRUE(tray_test_wait([&] { return x11.is_mapped(*window); }));
  x11.request_close(*window);
  ASSERT_TRUE(tray_test_wait([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
}

TEST_F(TrayTest, WithoutATrayClosingTheWindowEndsTheApplication) {
  // Close-to-tray is on (the default), but with no icon to return through a hidden window
  // could never be reached again: closing the window ends each run.
  const auto run_until_closed = [&] {
    launch();
    X11Windows x11;
    std::optional<XWindowId> window;
    EXPECT_TRUE(
        tray_test_wait([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); }));
    if (!window) return;
    x11.request_close(*window);
    EXPECT_TRUE(tray_test_wait([&] { return exit_status().has_value(); }));
    EXPECT_EQ(exit_status(), 0);
  };

  // No tray library: the warning, and no tray item.
  extra_environment_ = {"MARROWQUILL_TRAY_LIBRARY=libmarrowquill-no-such-tray.so.1"};
  run_until_closed();
  EXPECT_TRUE(
      logged("System tray unavailable on this desktop environment, falling back to windowed mode: "
             "libmarrowquill-no-such-tray.so.1"));
  EXPECT_FALSE(logged("Native system tray initialized successfully"));
  EXPECT_TRUE(tray_host_->items().empty());

  // The library, but no tray host on the bus: the indicator is made but shown nowhere.
  extra_environment_.clear();
  tray_host_.reset();
  run_until_closed();
  EXPECT_TRUE(logged("Native system tray initialized successfully"));
}

// A project row of the application's database, created at a fixed time long ago (so these
// are the oldest projects), with no folder.
std::string insert_old_project(service::CoreServiceContainer& database, const std::string& name, int age_rank,
                               std::optional<util::Timestamp> paused_until = std::nullopt) {
  model::Project project;
  project.id = util::new_uuid_v4();
  project.name = name;
  project.sync_enabled = true;
  project.paused_until = paused_until;
  project.created_at = util::Timestamp{} + std::chrono::seconds(1'700'000'000 + age_rank);
  project.updated_at = project.created_at;
  EXPECT_TRUE(
      database.with_database([&](storage::Database& db) { return storage::ProjectRepository::insert(db, project); })
          .has_value());
  return project.id;
}

TEST_F(TrayTest, TheMenuShowsTheFiveOldestProjectsAndItsRowsAct) {
  // The store: a loopback GitHub, signed in to through the page, the token in the real
  // Secret Service.
  KeyringDaemon keyring;
  FakeGitHub github;
  extra_environment_ = {"MARROWQUILL_GITHUB_API_BASE=" + github.base_url(),
                        "MARROWQUILL_GITHUB_WEB_BASE=" + github.base_url()};

  // Seven projects: six old rows (one with an underscore in its name, one with one pending
  // change, one in conflict, one paused alone) and the newest, a real folder.
  const fs::path workspace = scratch_.path() / "workspace";
  fs::create_directories(workspace / ".git");
  std::ofstream(workspace / ".git" / "config") << "[remote \"origin\"]\n\turl = https://github.com/acme/notes.git\n";
  std::ofstream(workspace / ".git" / "HEAD") << "ref: refs/heads/main\n";
  std::ofstream(workspace / "AGENTS.md") << "agents of the workspace";
  auto database = open_database();
  insert_old_project(database, "notes_app", 0);
  const std::string pending = insert_old_project(database, "pending-one", 1);
  const std::string conflicted = insert_old_project(database, "conflicted", 2);
  insert_old_project(database, "paused-alone", 3, util::now_utc() + std::chrono::hours(1));
  insert_old_project(database, "fifth", 4);
  insert_old_project(database, "sixth", 5);
  ASSERT_TRUE(database
                  .with_database([&](storage::Database& db) -> VoidResult {
                    auto change = MQ_TRY(model::PendingChange::create(pending, "AGENTS.md", model::ChangeType::Modify,
                                                                      std::string(64, 'a')));
                    MQ_TRY_VOID(storage::PendingQueueRepository::insert(db, change));
                    auto state = MQ_TRY(model::FileState::create(conflicted, "AGENTS.md", std::string(64, '1'),
                                                                 std::string(64, '2'), "rev-1", std::nullopt));
                    return storage::FileStateRepository::upsert(db, state);
                  })
                  .has_value());
  const auto registered = database.register_project(workspace.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(registered.has_value()) << registered.error().to_debug_text();

  auto& app = drive();
  auto tray = tray_item();
  // The menu protocol shows a doubled underscore as one and takes none as a mnemonic; a
  // project paused alone shows its own state, only a pause of every project shows paused. The
  // old rows have no folder on this device, whatever their records say, so none reads synced.
  const auto seven_projects = tray_lines_after({
      "Marrowquill \u2022 0 of 7 projects synced|off",
      "---",
      "  notes__app (Not on this device)|off",
      "  pending-one (Not on this device)|off",
      "  conflicted (Not on this device)|off",
      "  paused-alone (Not on this device)|off",
      "  fifth (Not on this device)|off",
      "---",
  });
  EXPECT_EQ(menu_once(*tray, seven_projects), seven_projects);

  const auto projects = [&] { return database.list_projects().value(); };
  // "15 minutes" pauses every project for 900 seconds; "Resume Sync" clears every pause.
  const auto before = util::now_utc();
  tray->click(tray->item_id("15 minutes"));
  ASSERT_TRUE(tray_test_wait([&] {
    return std::ranges::all_of(projects(), [&](const model::Project& p) {
      return p.paused_until && *p.paused_until > before + std::chrono::minutes(10);
    });
  }));
  const auto after = util::now_utc();
  for (const auto& project : projects()) {
    EXPECT_GE(*project.paused_until, before + std::chrono::seconds(899)) << project.display_name();
    EXPECT_LE(*project.paused_until, after + std::chrono::seconds(901)) << project.display_name();
  }
  tray->click(tray->item_id("Resume Sync"));
  ASSERT_TRUE(tray_test_wait([&] {
    return std::ranges::none_of(projects(), [](const model::Project& p) { return p.paused_until.has_value(); });
  }));

  // "Sync Now" synchronises every project, the one added last too: its file reaches the store
  // in a commit.
  const Json signed_in = invoke("authenticate_github_pat", {{"token", FakeGitHub::kToken}});
  ASSERT_EQ(signed_in.at("ok"), true) << signed_in.dump();
  const Json repository =
      invoke("create_github_context_repository", {{"connectionId", signed_in.at("value").at("connection").at("id")}});
  ASSERT_EQ(repository.at("ok"), true) << repository.dump();
  const std::string full_name = repository.at("value").at("full_name").get<std::string>();
  const std::string owner = full_name.substr(0, full_name.find('/'));
  const std::string name = full_name.substr(full_name.find('/') + 1);
  tray->click(tray->item_id("Sync Now"));
  EXPECT_TRUE(tray_test_wait([&] {
    const auto head = github.head(owner, name);
    if (!head) return false;
    for (const auto& [path, content] : github.files_at(owner, name, *head)) {
      if (content == "agents of the workspace") return true;
    }
    return false;
  })) << "no commit of the workspace reached the store";
  // Once the runs have ended, the row under the header says what they did; before, the tray
  // said nothing of it, so a halted or failed run went unsaid.
  const auto told = [&] {
    const auto lines = menu_lines(tray->menu());
    return lines.size() > 1 ? lines[1] : std::string();
  };
  std::string outcome;
  EXPECT_TRUE(tray_test_wait([&] { return (outcome = told()) == "Sync finished for every project|off"; })) << outcome;

  // "Open Marrowquill" and "Settings" bring the hidden window back; only Settings then sends
  // the page "navigate-view", with "settings".
  X11Windows x11;
  std::optional<XWindowId> window;
  ASSERT_TRUE(tray_test_wait([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); }));
  ASSERT_TRUE(app.execute_async(kBridgeListenScript, Json::array({"navigate-view"})).is_number());
  for (const char* row : {"Open Marrowquill", "Settings"}) {
    SCOPED_TRACE(row);
    ASSERT_EQ(invoke("hide_main_window").at("ok"), true);
    ASSERT_TRUE(tray_test_wait([&] { return !x11.is_mapped(*window); }));
    tray->click(tray->item_id(row));
    EXPECT_TRUE(tray_test_wait([&] { return x11.is_mapped(*window); }));
  }
  ASSERT_TRUE(tray_test_wait([&] { return app.execute("return window.__received['navigate-view'].length") != 0; }));
  EXPECT_EQ(app.execute("return window.__received['navigate-view'].map((m) => m.payload)"), Json::array({"settings"}));

  // "Quit" ends the process with 0.
  tray->click(tray->item_id("Quit"));
  ASSERT_TRUE(tray_test_wait([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
}

}  // namespace
}  // namespace mq::testing
