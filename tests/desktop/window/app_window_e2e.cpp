// The real application window under Xvfb, driven through WebKitWebDriver in its --automation
// mode: the page served from the executable, the bridge, events, single instance, closing,
// quitting and restarting, and the tray item as the desktop's tray host sees it over D-Bus.
// Few tests, each one start of the application (or two).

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
#include "session_bus.h"
#include "support/temp_dir.h"
#include "tray_item_client.h"
#include "webdriver_session.h"
#include "x11_windows.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

extern char** environ;

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPage = "marrowquill://localhost/index.html";
constexpr const char* kBusName = "dev.pellumbra.marrowquill.SingleInstance";

// Waits for the condition; a minute only bounds a failure.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Calls a command through the page's bridge: {"ok": true, "value": …} or {"ok": false, "error": …}.
constexpr const char* kInvoke = R"js(
  const done = arguments[arguments.length - 1];
  window.__MARROWQUILL_BRIDGE__.invoke(arguments[0], arguments[1])
    .then((value) => done({ ok: true, value: value }), (error) => done({ ok: false, error: error }));
)js";

// Sends a command without waiting for its answer (quitting and restarting never answer).
constexpr const char* kSend = "window.__MARROWQUILL_BRIDGE__.invoke(arguments[0], arguments[1]); return true;";

// Subscribes to an event through the bridge, as the page's event module does, and keeps
// every delivery in window.__received[event].
constexpr const char* kListen = R"js(
  const done = arguments[arguments.length - 1];
  const event = arguments[0];
  const bridge = window.__MARROWQUILL_BRIDGE__;
  window.__received = window.__received || {};
  window.__received[event] = [];
  const handler = bridge.transformCallback((message) => window.__received[event].push(message));
  bridge.invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: handler })
    .then((id) => done(id), (error) => done({ failed: error }));
)js";

class AppWindowTest : public ::testing::Test {
 protected:
  AppWindowTest() : data_dir_(scratch_.path() / "data") { fs::create_directories(data_dir_); }

  std::vector<std::string> environment() const {
    std::vector<std::string> entries{"MARROWQUILL_DATA_DIR=" + data_dir_.string(), "ASAN_OPTIONS=detect_leaks=0"};
    entries.insert(entries.end(), extra_environment_.begin(), extra_environment_.end());
    return entries;
  }

  WebDriverSession& start() {
    fs::remove(exit_file());
    session_ = std::make_unique<WebDriverSession>(environment(), exit_file());
    session_->open_page(kPage);
    EXPECT_TRUE(eventually(
        [&] { return session_->execute("return typeof window.__MARROWQUILL_BRIDGE__ === 'object'") == true; }));
    return *session_;
  }

  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return session_->execute_async(kInvoke, Json::array({command, args}));
  }
  // Sends a command that ends the process; the driver may lose the application before it
  // reports the script's own return, which is no failure here.
  void send_final(const std::string& command) {
    try {
      session_->execute(kSend, Json::array({command, Json::object()}));
    } catch (const std::exception&) {
    }
  }

  fs::path exit_file() const { return scratch_.path() / "exit-status"; }
  // The application's exit status once it ended.
  std::optional<int> exit_status() const {
    std::ifstream in(exit_file());
    int status = -1;
    if (in >> status) return status;
    return std::nullopt;
  }

  // A container of the test's own over the application's database (the application is not
  // running, or shares the file through SQLite's locking).
  service::CoreServiceContainer open_database() {
    service::CoreServiceConfig config{data_dir_ / "marrowquill.db", "test-device", data_dir_, data_dir_ / "logs"};
    service::CoreServiceParts parts;
    parts.credentials = std::make_shared<InMemoryCredentialStore>();
    auto container = service::CoreServiceContainer::create(config, std::move(parts));
    EXPECT_TRUE(container.has_value()) << container.error().to_debug_text();
    return std::move(*container);
  }

  // Runs the program as a later start would, with the same data folder; its exit status.
  int start_again() {
    const pid_t child = ::fork();
    if (child == 0) {
      for (const auto& entry : environment()) ::putenv(const_cast<char*>(strdup(entry.c_str())));
      ::execl(MARROWQUILL_APP_PROGRAM, MARROWQUILL_APP_PROGRAM, "--second", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The application's tray item, once it has registered with the desktop's tray host.
  std::unique_ptr<TrayItemClient> tray_item() {
    const auto item = tray_host_.wait_for_item();
    if (!item) throw std::runtime_error("no tray item registered with the host");
    return std::make_unique<TrayItemClient>(item->bus_name, item->object_path);
  }

  // The tray menu's lines once the exported menu shows these (or what it shows at the end).
  std::vector<std::string> tray_menu_when(TrayItemClient& tray, const std::vector<std::string>& expected) {
    std::vector<std::string> lines;
    (void)eventually([&] { return (lines = menu_lines(tray.menu())) == expected; });
    return lines;
  }

  // Everything the application logged so far, over its daily files.
  std::string log_text() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(data_dir_ / "logs")) text += read_bytes(entry.path());
    return text;
  }

  static std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TempDir scratch_;
  fs::path data_dir_;
  std::vector<std::string> extra_environment_;
  // Stands in for the desktop's tray host for every start of the application.
  FakeStatusNotifierWatcher tray_host_;
  std::unique_ptr<WebDriverSession> session_;
};

// The pid that owns the single-instance name on the session bus, if any.
std::optional<pid_t> bus_name_owner() {
  return session_bus_name_owner(kBusName);
}

// Below the project rows every tray menu reads the same (labels as the tray host gets them).
std::vector<std::string> tray_menu_with(std::vector<std::string> head) {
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

TEST_F(AppWindowTest, TheWindowShowsThePageTheBridgeAnswersOnlyItsOwnPageAndTheTrayRegisters) {
  auto& app = start();
  EXPECT_EQ(app.title(), "Marrowquill");
  const Json rect = app.window_rect();
  EXPECT_EQ(rect.at("width"), 1080);
  EXPECT_EQ(rect.at("height"), 720);

  const Json info = invoke("get_app_info");
  ASSERT_EQ(info.at("ok"), true) << info.dump();
  EXPECT_EQ(info.at("value").at("version"), "0.1.17");
  EXPECT_EQ(info.at("value").at("name"), "Marrowquill");

  const Json failed = invoke("get_project", {{"id", "no-such-project"}});
  ASSERT_EQ(failed.at("ok"), false);
  ASSERT_TRUE(failed.at("error").is_object()) << "an operation's error reaches the page as the record: " << failed;
  EXPECT_EQ(failed.at("error").at("code"), "NOT_FOUND");
  EXPECT_EQ(failed.at("error").at("message"), "Project not found with ID 'no-such-project'");
  EXPECT_FALSE(failed.at("error").contains("details"));
  // Refusals of the command layer and of the shell are plain texts.
  const Json unknown = invoke("no_such_command");
  EXPECT_EQ(unknown.at("ok"), false);
  EXPECT_EQ(unknown.at("error"), "Command no_such_command not found");
  const Json refused = invoke("plugin:window|set_title", {{"value", "x"}});
  EXPECT_EQ(refused.at("ok"), false);
  EXPECT_EQ(refused.at("error"), "Command plugin:window|set_title not allowed by ACL");

  // Two threads emit 50 events each at once: all arrive, whole, each thread's in order.
  ASSERT_TRUE(app.execute_async(kListen, Json::array({"canonical-sync-event"})).is_number());
  ASSERT_EQ(invoke("automation_emit_sync_events").at("ok"), true);
  ASSERT_TRUE(
      eventually([&] { return app.execute("return window.__received['canonical-sync-event'].length") == 100; }));
  const Json received = app.execute(
      "return window.__received['canonical-sync-event'].map((m) => [m.event, m.payload.eventType,"
      " m.payload.payload.projectId, m.payload.payload.completed, m.payload.payload.currentItem])");
  std::map<std::string, int> last;
  for (const auto& item : received) {
    EXPECT_EQ(item.at(0), "canonical-sync-event");
    EXPECT_EQ(item.at(1), "syncProgress");
    const std::string project = item.at(2).get<std::string>();
    const int completed = item.at(3).get<int>();
    EXPECT_EQ(completed, last[project] + 1) << project;
    last[project] = completed;
    EXPECT_EQ(item.at(4).get<std::string>(),
              project + "/" + std::string(2000 - std::to_string(completed).size(), '0') + std::to_string(completed));
  }
  EXPECT_EQ(last, (std::map<std::string, int>{{"thread-a", 50}, {"thread-b", 50}}));

  // A frame of another origin (an opaque one) can reach the message handler but has no key.
  const Json framed = app.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    window.addEventListener('message', (e) => done(e.data));
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = `<script>
      const handlers = window.webkit && window.webkit.messageHandlers;
      const bridge = typeof window.__MARROWQUILL_BRIDGE__;
      if (!handlers || !handlers.marrowquill) {
        parent.postMessage({ bridge, reached: false }, '*');
      } else {
        handlers.marrowquill.postMessage({ key: 'guessed', cmd: 'quit_app', args: {} })
          .then((reply) => parent.postMessage({ bridge, reached: true, reply }, '*'),
                (error) => parent.postMessage({ bridge, reached: true, error: String(error) }, '*'));
      }
    </script>`;
    document.body.appendChild(frame);
  )js");
  std::printf("a frame of another origin: %s\n", framed.dump().c_str());
  EXPECT_EQ(framed.at("bridge"), "undefined") << framed;
  if (framed.at("reached") == true) {
    EXPECT_EQ(framed.at("reply").at("ok"), false) << framed;
    EXPECT_EQ(framed.at("reply").at("error"), "Bridge call refused: it did not come from the application's page");
  }
  EXPECT_EQ(invoke("flush_on_exit").at("ok"), true) << "the refused call ran nothing: the application still runs";

  // The context menu and the reload keys are swallowed in the page.
  const Json swallowed = app.execute(R"js(
    const key = (init) => document.dispatchEvent(new KeyboardEvent('keydown', { ...init, cancelable: true }));
    return [
      document.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true, bubbles: true })),
      key({ key: 'F5' }), key({ key: 'r', ctrlKey: true }), key({ key: 'R', ctrlKey: true, shiftKey: true }),
      key({ key: 'r', metaKey: true }), key({ key: 'a', ctrlKey: true }),
    ];
  )js");
  EXPECT_EQ(swallowed, Json::array({false, false, false, false, false, true})) << "false: the default was prevented";

  // The window stays on the application's page: another origin or a file is never shown. A
  // refused navigation never finishes loading, so the driver's wait for it is kept short.
  app.set_page_load_timeout(3s);
  for (const char* elsewhere : {"file:///etc/hostname", "data:text/html,<p>elsewhere</p>"}) {
    try {
      app.open_page(elsewhere);
    } catch (const std::exception&) {
      // The refused load may be reported as a failed navigation.
    }
    EXPECT_EQ(app.execute("return location.origin"), "marrowquill://localhost") << elsewhere;
  }

  // The tray item as the desktop's host sees it: its icon is the logo, written into a folder
  // of the user's own, and with no project the menu has no second separator.
  auto tray = tray_item();
  const auto item = tray->properties();
  EXPECT_EQ(item.at("Id"), "marrowquill-tray");
  EXPECT_EQ(item.at("Title"), "Marrowquill \u2014 AI Context Sync");
  EXPECT_EQ(item.at("Status"), "Active");
  EXPECT_EQ(item.at("IconName"), "marrowquill-tray");
  const fs::path icon_folder = item.at("IconThemePath");
  EXPECT_EQ(read_bytes(icon_folder / "marrowquill-tray.png"), read_bytes(MARROWQUILL_LOGO_FILE));
  EXPECT_EQ(fs::status(icon_folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto empty_menu = tray_menu_with({"Marrowquill \u2022 No projects tracked|off", "---"});
  EXPECT_EQ(tray_menu_when(*tray, empty_menu), empty_menu);
  EXPECT_TRUE(
      eventually([&] { return log_text().find("Native system tray initialized successfully") != std::string::npos; }));

  // The page as it shows once it has rendered, kept for review.
  ASSERT_TRUE(eventually([&] { return app.execute("return document.querySelector('#root').childElementCount") != 0; }));
  app.save_screenshot(fs::path(MARROWQUILL_SCREENSHOT_DIR) / "desktop-window.png");
}

TEST_F(AppWindowTest, AnEditRaisesContextChangedAndQuittingKeepsTheLatestEditQueued) {
  const fs::path project = scratch_.path() / "project";
  fs::create_directories(project);
  std::ofstream(project / "AGENTS.md") << "agents";
  std::string project_id;
  {
    auto database = open_database();
    project_id = database.register_project(project.string(), std::nullopt, std::nullopt).value().id;
  }

  auto& app = start();
  // The tray menu of one project, taken at start-up.
  auto tray = tray_item();
  const auto one_project =
      tray_menu_with({"Marrowquill \u2022 \u25CF All Synced|off", "---", "  project (\u2713 Synced)|off", "---"});
  EXPECT_EQ(tray_menu_when(*tray, one_project), one_project);
  ASSERT_TRUE(app.execute_async(kListen, Json::array({"context-changed"})).is_number());
  const auto edited = std::chrono::steady_clock::now();
  std::ofstream(project / "AGENTS.md") << "agents, edited";
  ASSERT_TRUE(eventually([&] { return app.execute("return window.__received['context-changed'].length") != 0; }));
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - edited);
  std::printf("context-changed arrived %lld ms after the edit (the test's polling included)\n",
              static_cast<long long>(latency.count()));
  EXPECT_EQ(app.execute("return window.__received['context-changed'][0].payload"), nullptr);

  // An edit followed at once by Quit: the exit flush queues it before the process ends.
  app.execute("localStorage.setItem('marrowquill-theme', 'dark'); return true;");
  std::ofstream(project / "CLAUDE.md") << "written just before quitting";
  send_final("quit_app");
  ASSERT_TRUE(eventually([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
  session_.reset();

  // After the next start the page's local storage is still there, and both changes are queued.
  auto& next = start();
  EXPECT_EQ(next.execute("return localStorage.getItem('marrowquill-theme')"), "dark");
  auto database = open_database();
  std::set<std::string> paths;
  const auto queued = database.list_pending_changes(project_id, std::nullopt);
  ASSERT_TRUE(queued.has_value());
  for (const auto& change : *queued) paths.insert(change.relative_path);
  EXPECT_TRUE(paths.contains("AGENTS.md"));
  EXPECT_TRUE(paths.contains("CLAUDE.md"));
}

TEST_F(AppWindowTest, WithoutATrayLibraryTheWindowOpensASecondStartRaisesItAndClosingFollowsTheSetting) {
  // A desktop without the tray library: the application says so and runs with its window.
  extra_environment_.push_back("MARROWQUILL_TRAY_LIBRARY=libmarrowquill-no-such-tray.so.1");
  start();
  X11Windows x11;
  std::optional<XWindowId> window;
  ASSERT_TRUE(eventually([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); }));
  EXPECT_TRUE(eventually([&] {
    return log_text().find(
               "System tray unavailable on this desktop environment, falling back to windowed mode: "
               "libmarrowquill-no-such-tray.so.1") != std::string::npos;
  })) << log_text();
  EXPECT_EQ(log_text().find("Native system tray initialized successfully"), std::string::npos);

  ASSERT_EQ(invoke("hide_main_window").at("ok"), true);
  ASSERT_TRUE(eventually([&] { return !x11.is_mapped(*window); }));
  EXPECT_EQ(start_again(), 0) << "a later start hands over and ends";
  EXPECT_TRUE(eventually([&] { return x11.is_mapped(*window); })) << "the first window is shown again";

  // Close-to-tray on (the default): closing hides the window and the application runs on.
  x11.request_close(*window);
  ASSERT_TRUE(eventually([&] { return !x11.is_mapped(*window); }));
  EXPECT_EQ(invoke("flush_on_exit").at("ok"), true) << "the hidden window's page still answers";
  EXPECT_FALSE(exit_status().has_value());

  // Off: the next close ends the application. The switch is read afresh at every close.
  {
    auto database = open_database();
    model::UserSettings settings = database.get_user_settings().value();
    settings.minimize_to_tray_on_close = false;
    ASSERT_TRUE(database.update_user_settings(settings).has_value());
  }
  ASSERT_EQ(invoke("show_main_window").at("ok"), true);
  ASSERT_TRUE(eventually([&] { return x11.is_mapped(*window); }));
  x11.request_close(*window);
  ASSERT_TRUE(eventually([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
}

TEST_F(AppWindowTest, RelaunchStartsANewProcessThatOwnsTheName) {
  auto& app = start();
  const auto first = bus_name_owner();
  ASSERT_TRUE(first.has_value());
  send_final("relaunch_app");
  ASSERT_TRUE(eventually([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
  std::optional<pid_t> second;
  ASSERT_TRUE(eventually([&] {
    second = bus_name_owner();
    return second.has_value() && *second != *first;
  }));
  // The new process is no child of this test; it is ended by its id.
  ::kill(static_cast<pid_t>(*second), SIGTERM);
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(*second), 0) != 0; }));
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

TEST_F(AppWindowTest, TheTrayMenuShowsTheFiveOldestProjectsAndItsRowsAct) {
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
  const std::string workspace_id = registered->id;

  auto& app = start();
  auto tray = tray_item();
  // The host shows a doubled underscore as one, never as a mnemonic.
  const auto seven_projects = tray_menu_with({
      "Marrowquill \u2022 ! 1 conflict detected|off",
      "---",
      "  notes__app (\u2713 Synced)|off",
      "  pending-one (\u2191 1 pending)|off",
      "  conflicted (! Conflict)|off",
      "  paused-alone (\u2713 Synced)|off",
      "  fifth (\u2713 Synced)|off",
      "---",
  });
  EXPECT_EQ(tray_menu_when(*tray, seven_projects), seven_projects);

  const auto projects = [&] { return database.list_projects().value(); };
  // "15 minutes" pauses every project for 900 seconds; "Resume Sync" clears every pause.
  const auto before = util::now_utc();
  tray->click(tray->item_id("15 minutes"));
  ASSERT_TRUE(eventually([&] {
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
  ASSERT_TRUE(eventually([&] {
    return std::ranges::none_of(projects(), [](const model::Project& p) { return p.paused_until.has_value(); });
  }));

  // "Sync Now" synchronises every project, the one added last too: its file reaches the store.
  const Json signed_in = invoke("authenticate_github_pat", {{"token", FakeGitHub::kToken}});
  ASSERT_EQ(signed_in.at("ok"), true) << signed_in.dump();
  const Json repository =
      invoke("create_github_context_repository", {{"connectionId", signed_in.at("value").at("connection").at("id")}});
  ASSERT_EQ(repository.at("ok"), true) << repository.dump();
  const std::string full_name = repository.at("value").at("full_name").get<std::string>();
  const std::string owner = full_name.substr(0, full_name.find('/'));
  const std::string name = full_name.substr(full_name.find('/') + 1);
  tray->click(tray->item_id("Sync Now"));
  EXPECT_TRUE(eventually([&] {
    const auto head = github.head(owner, name);
    if (!head) return false;
    for (const auto& [path, content] : github.files_at(owner, name, *head)) {
      if (content == "agents of the workspace") return true;
    }
    return false;
  })) << "no commit of the workspace reached the store";

  // "Open Marrowquill" and "Settings" bring the hidden window back; only Settings then sends
  // the page "navigate-view", with "settings".
  X11Windows x11;
  std::optional<XWindowId> window;
  ASSERT_TRUE(eventually([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); }));
  ASSERT_TRUE(app.execute_async(kListen, Json::array({"navigate-view"})).is_number());
  for (const char* row : {"Open Marrowquill", "Settings"}) {
    SCOPED_TRACE(row);
    ASSERT_EQ(invoke("hide_main_window").at("ok"), true);
    ASSERT_TRUE(eventually([&] { return !x11.is_mapped(*window); }));
    tray->click(tray->item_id(row));
    EXPECT_TRUE(eventually([&] { return x11.is_mapped(*window); }));
  }
  ASSERT_TRUE(eventually([&] { return app.execute("return window.__received['navigate-view'].length") != 0; }));
  EXPECT_EQ(app.execute("return window.__received['navigate-view'].map((m) => m.payload)"), Json::array({"settings"}));

  // "Quit" flushes what the watcher collected, then the process ends with 0.
  std::ofstream(workspace / "CLAUDE.md") << "written just before quitting from the tray";
  tray->click(tray->item_id("Quit"));
  ASSERT_TRUE(eventually([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
  std::set<std::string> queued;
  const auto changes = database.list_pending_changes(workspace_id, std::nullopt).value();
  for (const auto& change : changes) {
    queued.insert(change.relative_path);
  }
  EXPECT_TRUE(queued.contains("CLAUDE.md"));
}

}  // namespace
}  // namespace mq::testing
