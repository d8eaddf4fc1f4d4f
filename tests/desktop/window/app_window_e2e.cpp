// The real application window under Xvfb, driven through WebKitWebDriver in its --automation
// mode: the page served from the executable, the bridge, events, single instance, closing,
// quitting and restarting. Few tests, each one start of the application (or two).

#include "bridge_scripts.h"
#include "core/service/core_service_container.h"
#include "fakes/in_memory_credential_store.h"
#include "session_bus.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "webdriver_session.h"
#include "x11_windows.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPage = "marrowquill://localhost/index.html";

// Sends a command without waiting for its answer (quitting and restarting never answer).
constexpr const char* kSend = "window.__MARROWQUILL_BRIDGE__.invoke(arguments[0], arguments[1]); return true;";

class AppWindowTest : public ::testing::Test {
 protected:
  AppWindowTest() : data_dir_(scratch_.path() / "data") { fs::create_directories(data_dir_); }

  std::vector<std::string> environment() const {
    std::vector<std::string> entries = {"MARROWQUILL_DATA_DIR=" + data_dir_.string(), "ASAN_OPTIONS=detect_leaks=0"};
    entries.insert(entries.end(), extra_environment_.begin(), extra_environment_.end());
    return entries;
  }

  // What the application's log files hold so far.
  std::string log_text() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_dir_ / "logs", error)) {
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }
  bool log_says(const std::string& words) const { return log_text().find(words) != std::string::npos; }

  // Starts the application, which must become the running instance: an earlier start that
  // still holds the name would be handed this one. A test that holds the name itself says so.
  enum class Name { MustBeFree, HeldByTheTest };
  WebDriverSession& start(Name name = Name::MustBeFree) {
    if (name == Name::MustBeFree) {
      EXPECT_TRUE(wait_for_single_instance_name_free());
    }
    fs::remove(exit_file());
    session_ = std::make_unique<WebDriverSession>(environment(), exit_file());
    session_->open_page(kPage);
    EXPECT_TRUE(wait_until(
        [&] { return session_->execute("return typeof window.__MARROWQUILL_BRIDGE__ === 'object'") == true; },
        "the page's bridge"));
    return *session_;
  }

  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return session_->execute_async(kBridgeInvokeScript, Json::array({command, args}));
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
  fs::path output_file() const { return scratch_.path() / "second-start-output"; }
  std::string second_start_output() const {
    std::ifstream in(output_file());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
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
  // What it printed goes to output_file().
  int start_again() {
    const pid_t child = spawn_program({.argv = {MARROWQUILL_APP_PROGRAM, "--second"},
                                       .environment = environment_with(environment()),
                                       .output_file = output_file()});
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir scratch_;
  fs::path data_dir_;
  std::vector<std::string> extra_environment_;
  std::unique_ptr<WebDriverSession> session_;
};

// The pid that owns the single-instance name on the session bus, if any.
std::optional<pid_t> bus_name_owner() {
  return session_bus_name_owner(kSingleInstanceName);
}

// The /proc folders of `pid`'s children called `name` (as /proc shows it, cut to 15).
std::vector<fs::path> child_processes(std::uint32_t pid, const std::string& name) {
  std::vector<fs::path> children;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string id = process.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(process.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
    if (text.substr(open + 1, close - open - 1) != name) continue;
    if (std::strtoul(text.c_str() + close + 4, nullptr, 10) != pid) continue;
    children.push_back(process.path());
  }
  return children;
}

// The names of the threads of `pid`'s children called `name`.
std::vector<std::string> child_thread_names(std::uint32_t pid, const std::string& name) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::path& process : child_processes(pid, name)) {
    for (const auto& task : fs::directory_iterator(process / "task", error)) {
      std::ifstream comm(task.path() / "comm");
      std::string thread;
      if (std::getline(comm, thread)) names.push_back(thread);
    }
  }
  return names;
}

// The environment entries a process started with, or that a program wrote with `env`.
std::set<std::string> environment_entries(const fs::path& file, char separator) {
  std::ifstream in(file);
  std::set<std::string> entries;
  for (std::string entry; std::getline(in, entry, separator);) entries.insert(entry);
  return entries;
}

bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

TEST_F(AppWindowTest, TheWindowShowsThePageAndTheBridgeAnswersOnlyTheApplicationsOwnPage) {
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
  ASSERT_TRUE(app.execute_async(kBridgeListenScript, Json::array({"canonical-sync-event"})).is_number());
  ASSERT_EQ(invoke("automation_emit_sync_events").at("ok"), true);
  ASSERT_TRUE(wait_until([&] { return app.execute("return window.__received['canonical-sync-event'].length") == 100; },
                         "the 100 sync events"));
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

  // The updater answers through the bridge: this build has no signing key, so a check offers
  // nothing and an installation is refused, its progress channel ended all the same.
  const Json checked = invoke("plugin:updater|check");
  EXPECT_EQ(checked.at("ok"), true) << checked;
  EXPECT_TRUE(checked.at("value").is_null()) << checked;
  const Json install = app.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    const bridge = window.__MARROWQUILL_BRIDGE__;
    const messages = [];
    const channel = bridge.transformCallback((message) => messages.push(message));
    const ended = () => messages.some((message) => message.end === true);
    // As the page's progress channel travels: an object holding its handler, written as
    // "__CHANNEL__:<id>" by its toJSON.
    const onEvent = { id: channel, onmessage: () => undefined, toJSON: () => `__CHANNEL__:${channel}` };
    bridge.invoke('plugin:updater|download_and_install', { onEvent, rid: 1 })
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))
      .then((outcome) => {
        // The channel's messages and the answer travel apart; wait for the end marker too.
        const finish = () => (ended() ? done({ outcome, messages }) : setTimeout(finish, 10));
        finish();
      });
  )js");
  EXPECT_EQ(install.at("outcome").at("ok"), false);
  EXPECT_EQ(install.at("outcome").at("error"), "Updates are not configured in this build");
  EXPECT_EQ(install.at("messages"), Json::array({Json({{"index", 0}, {"end", true}})}));

  // The page's content policy holds in the real window: its document carries it, a script in
  // the page cannot eval, and a srcdoc frame (which would run its text with the page's origin,
  // next to the bridge) is refused like any other frame address. The frame that follows it,
  // an empty document the policy lets through, loads once the first one's navigation has been
  // decided.
  const Json policed = app.execute_async(R"js(
    const done = arguments[arguments.length - 1];
    const policy = fetch(location.href).then((response) => response.headers.get('content-security-policy'));
    let evaluated;
    try {
      evaluated = eval('"ran"');
    } catch (error) {
      evaluated = error.name;
    }
    const framed = document.createElement('iframe');
    framed.srcdoc = '<p>framed</p>';
    document.body.appendChild(framed);
    const blank = document.createElement('iframe');
    blank.addEventListener('load', () => {
      requestAnimationFrame(() => {
        policy.then((header) => done({ header, evaluated, framed: framed.contentDocument ? framed.contentDocument.URL : null }));
      });
    });
    blank.src = 'about:blank';
    document.body.appendChild(blank);
  )js");
  std::printf("the content policy in the window: %s\n", policed.dump().c_str());
  ASSERT_TRUE(policed.at("header").is_string()) << policed;
  EXPECT_NE(policed.at("header").get<std::string>().find("script-src 'self';"), std::string::npos) << policed;
  EXPECT_EQ(policed.at("evaluated"), "EvalError") << policed;
  EXPECT_NE(policed.at("framed"), "about:srcdoc") << policed;
  EXPECT_EQ(invoke("flush_on_exit").at("ok"), true) << "the application still runs";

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

  // Without a GPU (as on a virtual display), scrollbars take their room and stay still: an
  // overlay one fades out frame by frame, each frame painted anew.
  if (!has_gpu_render_node()) {
    const Json scrollbar_width = app.execute(R"js(
      const box = document.createElement('div');
      box.style.cssText = 'position: absolute; width: 100px; height: 100px; overflow: scroll';
      document.body.appendChild(box);
      const width = box.offsetWidth - box.clientWidth;
      box.remove();
      return width;
    )js");
    EXPECT_GT(scrollbar_width.get<int>(), 0) << "an overlay scrollbar takes no room";

    // Nor is the page composited through software GL, whose threads and textures held tens of
    // MiB at rest: the web process paints it by the CPU and starts no GL worker.
    const auto owner = bus_name_owner();
    ASSERT_TRUE(owner.has_value());
    const auto threads = child_thread_names(*owner, "WebKitWebProces");
    ASSERT_FALSE(threads.empty()) << "no web process of the application";
    for (const auto& thread : threads) EXPECT_FALSE(thread.starts_with("llvmpipe")) << thread;
  }

  // The window stays on the application's page: another origin or a file is never shown. A
  // refused navigation never finishes loading and gives no signal of its own, so the driver's
  // wait for it is kept short (after about ten seconds the driver drops the session as hung).
  // A slow machine can only make this check weaker, never fail a window that refuses: an
  // address let through would still replace the page later, and the origin is checked again
  // at the end of the test.
  app.set_page_load_timeout(3s);
  for (const char* elsewhere : {"file:///etc/hostname", "data:text/html,<p>elsewhere</p>"}) {
    try {
      app.open_page(elsewhere);
    } catch (const std::exception&) {
      // The refused load may be reported as a failed navigation.
    }
    EXPECT_EQ(app.execute("return location.origin"), "marrowquill://localhost") << elsewhere;
  }

  // The page as it shows once it has rendered, kept for review.
  ASSERT_TRUE(wait_until([&] { return app.execute("return document.querySelector('#root').childElementCount") != 0; },
                         "the rendered page"));
  EXPECT_EQ(app.execute("return location.origin"), "marrowquill://localhost");
  app.save_screenshot(fs::path(MARROWQUILL_SCREENSHOT_DIR) / "desktop-window.png");
}

// The page's web process runs with the application's script and allocator options, and a
// program the application starts afterwards (here the opener of a web link) inherits none.
TEST_F(AppWindowTest, ThePagesProcessOptionsReachItsWebProcessAndNoProgramTheApplicationStartsLater) {
  const fs::path env_file = scratch_.path() / "opener-environment";
  const fs::path opener =
      scratch_.write("bin/xdg-open", "#!/bin/sh\nenv > \"" + env_file.string() + ".part\"\nmv \"" + env_file.string() +
                                         ".part\" \"" + env_file.string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  extra_environment_.push_back("PATH=" + opener.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  start();
  const std::string options[] = {"JSC_thresholdForJITAfterWarmUp=20000",
                                 "JSC_thresholdForOptimizeAfterWarmUp=1000000",
                                 "JSC_thresholdForOptimizeAfterLongWarmUp=1000000",
                                 "JSC_numberOfGCMarkers=1",
                                 "MALLOC_TRIM_THRESHOLD_=131072",
                                 "MALLOC_MMAP_THRESHOLD_=131072"};

  const auto owner = bus_name_owner();
  ASSERT_TRUE(owner.has_value());
  const auto web_processes = child_processes(*owner, "WebKitWebProces");
  ASSERT_EQ(web_processes.size(), 1U) << "the page's web process";
  const auto page_environment = environment_entries(web_processes.front() / "environ", '\0');
  for (const std::string& option : options) EXPECT_TRUE(page_environment.contains(option)) << option;

  ASSERT_EQ(invoke("open_external_url", {{"url", "https://example.com/"}}).at("ok"), true);
  ASSERT_TRUE(wait_until([&] { return fs::exists(env_file); }, "the opener's run"));
  const auto opener_environment = environment_entries(env_file, '\n');
  EXPECT_TRUE(opener_environment.contains("MARROWQUILL_DATA_DIR=" + data_dir_.string())) << "the opener's environment";
  for (const std::string& option : options) EXPECT_FALSE(opener_environment.contains(option)) << option;
}

// Until the user chooses a theme, the page shows the one the desktop asks for: light on a light
// desktop (as the other window tests' is), dark on a dark one.
TEST_F(AppWindowTest, UntilAThemeIsChosenThePageShowsTheDesktopsOne) {
  const struct {
    const char* gtk_theme;
    const char* shown;
  } desktops[] = {{"Adwaita", "light"}, {"Adwaita:dark", "dark"}};
  for (const auto& desktop : desktops) {
    SCOPED_TRACE(desktop.gtk_theme);
    extra_environment_ = {std::string("GTK_THEME=") + desktop.gtk_theme};
    auto& app = start();
    EXPECT_EQ(app.execute("return localStorage.getItem('marrowquill-theme')"), nullptr) << "no theme is chosen";
    const auto shown = [&] { return app.execute("return document.documentElement.dataset.theme ?? ''"); };
    EXPECT_TRUE(wait_until([&] { return shown() == desktop.shown; }, "the desktop's theme")) << shown();
    send_final("quit_app");
    ASSERT_TRUE(wait_until([&] { return exit_status().has_value(); }, "the exit"));
    session_.reset();
  }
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
  ASSERT_TRUE(app.execute_async(kBridgeListenScript, Json::array({"context-changed"})).is_number());
  const auto edited = std::chrono::steady_clock::now();
  std::ofstream(project / "AGENTS.md") << "agents, edited";
  ASSERT_TRUE(wait_until([&] { return app.execute("return window.__received['context-changed'].length") != 0; },
                         "context-changed"));
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - edited);
  std::printf("context-changed arrived %lld ms after the edit (the test's polling included)\n",
              static_cast<long long>(latency.count()));
  EXPECT_EQ(app.execute("return window.__received['context-changed'][0].payload"), nullptr);

  // An edit followed at once by Quit: the exit flush queues it before the process ends.
  app.execute("localStorage.setItem('marrowquill-theme', 'dark'); return true;");
  std::ofstream(project / "CLAUDE.md") << "written just before quitting";
  send_final("quit_app");
  ASSERT_TRUE(wait_until([&] { return exit_status().has_value(); }, "the exit"));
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

TEST_F(AppWindowTest, ASecondStartRaisesTheHiddenWindowAndWithoutATrayClosingEndsAfterTheFlush) {
  const fs::path project = scratch_.path() / "project";
  fs::create_directories(project);
  std::ofstream(project / "AGENTS.md") << "agents";
  std::string project_id;
  {
    auto database = open_database();
    project_id = database.register_project(project.string(), std::nullopt, std::nullopt).value().id;
    ASSERT_TRUE(database.get_user_settings().value().minimize_to_tray_on_close) << "the default is on";
  }
  start();
  X11Windows x11;
  std::optional<XWindowId> window;
  ASSERT_TRUE(wait_until([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); },
                         "the shown window"));

  ASSERT_EQ(invoke("hide_main_window").at("ok"), true);
  ASSERT_TRUE(wait_until([&] { return !x11.is_mapped(*window); }, "the hidden window"));
  EXPECT_EQ(start_again(), 0) << "a later start hands over and ends";
  EXPECT_NE(second_start_output().find("handed this start over to it"), std::string::npos) << second_start_output();
  EXPECT_TRUE(wait_until([&] { return x11.is_mapped(*window); }, "the shown window"))
      << "the first window is shown again";

  // No tray host on this bus, so no icon to come back through: closing ends the application
  // although close-to-tray is on, and a file written just before is queued by then.
  std::ofstream(project / "CLAUDE.md") << "written just before closing";
  x11.request_close(*window);
  ASSERT_TRUE(wait_until([&] { return exit_status().has_value(); }, "the exit"));
  EXPECT_EQ(exit_status(), 0);
  auto database = open_database();
  std::set<std::string> paths;
  const auto queued = database.list_pending_changes(project_id, std::nullopt);
  ASSERT_TRUE(queued.has_value());
  for (const auto& change : *queued) paths.insert(change.relative_path);
  EXPECT_TRUE(paths.contains("CLAUDE.md"));
}

// A connection of its own that owns the single-instance name and never takes a hand-over:
// what an unrelated program holding the name looks like to a start. It either serves the
// method and never answers (its calls wait on a main loop nobody runs), or serves nothing.
class NameSquatter {
 public:
  explicit NameSquatter(bool serves_the_method) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus_ == nullptr) return;
    g_main_context_push_thread_default(silent_context_);
    if (serves_the_method) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
          "<arg type='as' name='args' direction='in'/><arg type='s' name='cwd' direction='in'/>"
          "</method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable kNeverAnswers = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation*, gpointer) {},
          nullptr,
          nullptr,
          {}};
      registration_ = g_dbus_connection_register_object(bus_, "/dev/pellumbra/marrowquill/SingleInstance",
                                                        node->interfaces[0], &kNeverAnswers, nullptr, nullptr, nullptr);
      g_dbus_node_info_unref(node);
    }
    g_main_context_pop_thread_default(silent_context_);
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", kSingleInstanceName, 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return;
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    owns_ = code == 1;
  }
  ~NameSquatter() {
    if (bus_ == nullptr) return;
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_unref(silent_context_);
  }
  NameSquatter(const NameSquatter&) = delete;
  NameSquatter& operator=(const NameSquatter&) = delete;
  [[nodiscard]] bool owns_the_name() const { return owns_; }

 private:
  GMainContext* silent_context_ = g_main_context_new();
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  bool owns_ = false;
};

// The running instance that does not take a later start's hand-over (here: stopped) is not
// told; the start says so and fails, as a start that ended quietly would look like a program
// that never starts.
TEST_F(AppWindowTest, AStartWhoseHandOverTheRunningInstanceDoesNotTakeSaysSoAndFails) {
  start();
  const auto owner = bus_name_owner();
  ASSERT_TRUE(owner.has_value());
  ASSERT_EQ(::kill(*owner, SIGSTOP), 0);
  const int status = start_again();
  ::kill(*owner, SIGCONT);
  EXPECT_NE(status, 0) << "a start that shows no window must not look like a success";
  const std::string output = second_start_output();
  EXPECT_NE(output.find("did not take this start's hand-over"), std::string::npos) << output;
  EXPECT_NE(output.find("no second instance is started"), std::string::npos) << output;
}

// Every start's arguments and working folder go to whoever holds the name, so only a running
// copy of this program gets them: a start finding another program there hands it nothing and
// shows its own window.
TEST_F(AppWindowTest, AStartHandsNothingToAnotherProgramHoldingTheName) {
  for (const bool serves_the_method : {true, false}) {
    SCOPED_TRACE(serves_the_method ? "the owner serves the hand-over and never answers" : "the owner serves nothing");
    fs::remove_all(data_dir_ / "logs");
    // The previous start (or squatter) may still hold the name for a moment after it ended.
    ASSERT_TRUE(wait_for_single_instance_name_free());
    NameSquatter squatter(serves_the_method);
    ASSERT_TRUE(squatter.owns_the_name());
    start(Name::HeldByTheTest);
    EXPECT_TRUE(wait_until([&] { return log_says("which is not Marrowquill; this start hands nothing over"); },
                           "the log line about the name's owner"));
    send_final("quit_app");
    ASSERT_TRUE(wait_until([&] { return exit_status().has_value(); }, "the exit"));
    session_.reset();
  }
}

// Without a session bus no later start can hand over: the data folder's lock keeps it from
// running a second watcher and scheduler over the same projects, and no tray is claimed.
TEST_F(AppWindowTest, WithoutASessionBusASecondStartOnTheSameDataFolderSaysSoAndEnds) {
  extra_environment_ = {"DBUS_SESSION_BUS_ADDRESS=disabled:"};
  start();
  EXPECT_EQ(start_again(), 101);
  const std::string output = second_start_output();
  EXPECT_NE(output.find("Marrowquill is already running on the data folder '" + data_dir_.string() + "'"),
            std::string::npos)
      << output;
  ASSERT_TRUE(wait_until([&] { return log_says("falling back to windowed mode: there is no session bus"); },
                         "the log line about the tray"));
  EXPECT_FALSE(log_says("Native system tray initialized successfully"));
}

// Holds a process at the start of its end: traced, it stops as it ends, before the kernel lets
// go of anything it holds (its descriptors, the data folder's lock), until the test lets it
// go. That is a process slow to finish ending, as on a loaded machine, held for as long as the
// test needs. Only its main thread is traced, the one that ends the application.
class HeldAtItsEnd {
 public:
  explicit HeldAtItsEnd(pid_t pid) : pid_(pid), tracer_([this] { trace(); }) {
    while (attach_result_.load() == 0) std::this_thread::yield();
  }
  ~HeldAtItsEnd() {
    stop_.store(true);
    tracer_.join();  // the tracer's end lets the process go, wherever it is
  }
  HeldAtItsEnd(const HeldAtItsEnd&) = delete;
  HeldAtItsEnd& operator=(const HeldAtItsEnd&) = delete;

  [[nodiscard]] bool attached() const { return attach_result_.load() > 0; }
  // Why the trace could not begin.
  [[nodiscard]] int attach_error() const { return attach_error_; }
  [[nodiscard]] bool held() const { return held_.load(); }
  void let_go() { let_go_.store(true); }

 private:
  // Every request of a trace comes from the thread that began it.
  void trace() {
    if (::ptrace(PTRACE_SEIZE, pid_, nullptr, PTRACE_O_TRACEEXIT) != 0) {
      attach_error_ = errno;
      attach_result_.store(-1);
      return;
    }
    attach_result_.store(1);
    while (!stop_.load()) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, __WALL | WNOHANG);
      if (got == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (got < 0 || !WIFSTOPPED(status)) return;
      if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        held_.store(true);
        while (!let_go_.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        return;
      }
      // A signal on its way to the process is passed on; any other stop is let go on.
      const bool signal_stop = (status >> 16) == 0;
      ::ptrace(PTRACE_CONT, pid_, nullptr, signal_stop ? WSTOPSIG(status) : 0);
    }
  }

  pid_t pid_;
  int attach_error_ = 0;  // written before attach_result_
  std::atomic<int> attach_result_{0};
  std::atomic<bool> held_{false};
  std::atomic<bool> let_go_{false};
  std::atomic<bool> stop_{false};
  std::thread tracer_;
};

// Whether the process has the file open.
bool has_open(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

// A restart starts the new process at once, and it becomes the running instance; but the old
// process keeps the data folder to its very end, so two processes never work on the database
// at once: the new one opens it only once the old one has ended, however slow that end is.
TEST_F(AppWindowTest, ARelaunchedProcessOwnsTheNameAndOpensTheDatabaseOnlyOnceThePreviousOneHasEnded) {
  start();
  const auto first = bus_name_owner();
  ASSERT_TRUE(first.has_value());
  const fs::path database = fs::canonical(data_dir_) / "marrowquill.db";
  ASSERT_TRUE(has_open(*first, database));
  // The driver may not hear back from the script that asks for the restart before the process
  // ends; it then answers only once it has lost the process, which the held end delays, so the
  // script is sent aside. Declared before the hold, it ends after it: once the driver has lost
  // the first process, or at the script's limit.
  std::jthread relaunching;
  HeldAtItsEnd ending(*first);
  ASSERT_TRUE(ending.attached()) << "the test cannot trace the application: " << std::strerror(ending.attach_error());

  relaunching = std::jthread([this] { send_final("relaunch_app"); });
  ASSERT_TRUE(wait_until([&] { return ending.held(); }, "the first process at its end"));
  std::optional<pid_t> second;
  ASSERT_TRUE(wait_until(
      [&] {
        second = bus_name_owner();
        return second.has_value() && *second != *first;
      },
      "the new process owning the name while the first one ends"));
  ASSERT_TRUE(wait_until(
      [&] { return has_open(*second, database) || log_says("Waiting for the previous Marrowquill process"); },
      "the new process opening the database or waiting for the first one"));
  EXPECT_FALSE(has_open(*second, database)) << "both processes work on the database";

  ending.let_go();
  ASSERT_TRUE(wait_until([&] { return exit_status().has_value(); }, "the first process's end"));
  EXPECT_EQ(exit_status(), 0);
  EXPECT_TRUE(wait_until([&] { return has_open(*second, database); }, "the new process opening the database"));
  EXPECT_EQ(bus_name_owner(), second);
  EXPECT_EQ(start_again(), 0) << "a later start hands over to the new process";
  EXPECT_NE(second_start_output().find("handed this start over to it"), std::string::npos) << second_start_output();

  // The new process is no child of this test; it is ended by its id.
  ::kill(*second, SIGTERM);
  EXPECT_TRUE(wait_until([&] { return ::kill(*second, 0) != 0; }, "the relaunched process ends"));
}

// The display the tests share must take a client at any moment. An X server that resets once
// its last client has left turns new connections away meanwhile, so a test opening its own
// connection just after the application it drove had ended would fail now and then.
TEST(HeadlessDisplay, TakesANewClientRightAfterTheLastOneLeft) {
  const auto open_and_close = [](int times) {
    int refused = 0;
    for (int i = 0; i < times; ++i) {
      try {
        X11Windows connection;
      } catch (const std::runtime_error&) {
        ++refused;
      }
    }
    return refused;
  };
  int other_refused = 0;
  std::thread other([&] { other_refused = open_and_close(2000); });
  const int refused = open_and_close(2000);
  other.join();
  EXPECT_EQ(refused + other_refused, 0);
}

}  // namespace
}  // namespace mq::testing
