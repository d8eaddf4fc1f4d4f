#include "desktop/shell/application.h"

#include "core/logging/logger.h"
#include "core/logging/logging.h"
#include "core/provider/oauth_flow.h"
#include "core/service/app/diagnostics_service.h"
#include "core/service/core_service_container.h"
#include "core/service/sync/scheduler_service.h"
#include "desktop/app/app_config_loader.h"
#include "desktop/app/built_in_config.h"
#include "desktop/app/close_gate.h"
#include "desktop/app/context_flush_task.h"
#include "desktop/app/data_folder_lock.h"
#include "desktop/app/serial_worker.h"
#include "desktop/app/sync_event_sink.h"
#include "desktop/bridge/bridge_router.h"
#include "desktop/bridge/bridge_script.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/worker_pool.h"
#include "desktop/page/asset_set.h"
#include "desktop/shell/automation.h"
#include "desktop/shell/gtk_shell.h"
#include "desktop/shell/main_thread.h"
#include "desktop/shell/main_window.h"
#include "desktop/shell/ready_probe.h"
#include "desktop/shell/single_instance.h"
#include "desktop/shell/tray_icon.h"
#include "desktop/shell/web_environment.h"
#include "desktop/tray/tray_events.h"
#include "desktop/updater/appimage_replacement.h"
#include "desktop/updater/build_settings.h"
#include "desktop/updater/updater_plugin.h"

#include <asio/post.hpp>

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mq::desktop::shell {
namespace {

constexpr int kFatalStatus = 101;

logging::Logger app_log() {
  return logging::logger("marrowquill::desktop");
}

// A start-up failure: the fixed message, a colon and the error on standard error, nothing in
// the log file, no window.
constexpr std::string_view kNoDisplayText = "No display found (is DISPLAY or WAYLAND_DISPLAY set?)";

[[noreturn]] void fatal(std::string_view message, std::string_view error) {
  fmt::print(stderr, "{}: {}\n", message, error);
  std::fflush(stderr);
  ::_exit(kFatalStatus);
}

[[noreturn]] void fatal(std::string_view message, const AppError& error) {
  fatal(message, error.to_debug_text());
}

// The process ends with the loop: background tasks (the scheduler loop, the periodic flush,
// commands still running) are neither signalled nor awaited. Only the log is written out.
[[noreturn]] void end_process(int code, std::optional<logging::LoggingGuard>& logging_guard) {
  logging_guard.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// The program's own path, so a restart starts the same build: the AppImage file when running
// from one (its mounted image keeps the old version once an update has replaced the file).
std::string own_executable(const std::vector<std::string>& arguments) {
  if (const auto appimage = updater::running_appimage_file()) return appimage->string();
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  return arguments.empty() ? std::string("marrowquill") : arguments.front();
}

// Starts a new process of the program with the same arguments, detached from this one, told
// that it replaces this process (it waits for this one's end before it takes the data folder).
std::expected<void, std::string> start_new_process(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_text = arguments;
  if (argv_text.empty()) argv_text.emplace_back("marrowquill");
  argv_text.front() = own_executable(arguments);
  std::vector<char*> argv;
  for (auto& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  gchar** environment =
      g_environ_setenv(g_get_environ(), kRestartedFromVariable, std::to_string(::getpid()).c_str(), TRUE);
  GError* error = nullptr;
  const gboolean started =
      g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  g_strfreev(environment);
  if (!started) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

// The process a restart started from, read before any thread runs and taken out of the
// environment, so nothing this process starts (nor its own restart) inherits it.
std::optional<pid_t> take_restarted_from() {
  const char* text = std::getenv(kRestartedFromVariable);
  if (text == nullptr) return std::nullopt;
  const auto pid = parse_restarted_from(text);
  ::unsetenv(kRestartedFromVariable);
  return pid;
}

// The page's calls of the program's own commands: synchronous ones run in order on the one
// serial worker, never on the main loop; asynchronous ones go to the registry's worker pool.
// The registry is looked up at each call: the page starts loading before the core is open,
// and its calls are only delivered once the main loop runs, when the registry is in place.
CommandHandler command_handler(const std::unique_ptr<commands::CommandRegistry>& registry_slot, SerialWorker& serial) {
  return [&registry_slot, &serial](std::string name, json::Json args, AnswerFn answer) {
    const commands::CommandRegistry& registry = *registry_slot;
    auto reply = [answer](commands::Answer result) {
      answer(result.ok ? BridgeAnswer::success(std::move(result.value))
                       : BridgeAnswer::failure(std::move(result.value)));
    };
    const auto mode = registry.mode_of(name);
    if (!mode) {
      reply(commands::unknown_command_answer(name));
      return;
    }
    if (*mode == commands::Mode::Asynchronous) {
      registry.invoke(name, commands::Payload::json(std::move(args)), reply);
      return;
    }
    serial.post([&registry, name = std::move(name), args = std::move(args), reply]() mutable {
      registry.invoke(name, commands::Payload::json(std::move(args)), reply);
    });
  };
}

// The updater's calls block on the network (a download can take minutes), so they run on the
// worker pool; the progress of a download reaches the page's channel over the main loop ahead
// of the answer.
CommandHandler updater_handler(std::shared_ptr<updater::Updater> updates, asio::any_io_executor executor,
                               std::shared_ptr<GtkShell> shell) {
  return [updates = std::move(updates), executor = std::move(executor), shell = std::move(shell)](
             std::string name, json::Json args, AnswerFn answer) {
    asio::post(executor, [updates, shell, name = std::move(name), args = std::move(args), answer = std::move(answer)] {
      const auto send = [&shell](std::uint64_t callback_id, const json::Json& delivery) {
        shell->deliver_to_callback(callback_id, delivery);
      };
      auto result = updater::handle_updater_plugin_call(*updates, name, args, send);
      answer(result ? BridgeAnswer::success(std::move(*result)) : BridgeAnswer::failure(std::move(result.error())));
    });
  };
}

// Everything that lives for the main loop; destroyed only when the process is not ended
// before (it always is, see end_process).
struct Application {
  std::vector<std::string> arguments;
  bool automation = false;
  // Without a GPU, GL is a software one (llvmpipe: virtual machines, remote sessions).
  bool software_gl = false;
  int exit_code = 0;
  std::optional<logging::LoggingGuard> logging_guard;
  std::unique_ptr<SingleInstance> single_instance;
  // Held until the process ends, a restart's too.
  std::optional<util::ExclusiveFileLock> data_folder_lock;
  std::shared_ptr<EventListeners> listeners = std::make_shared<EventListeners>();
  std::shared_ptr<GtkShell> shell;
  std::shared_ptr<DesktopSyncEventSink> sink = std::make_shared<DesktopSyncEventSink>();
  std::optional<service::CoreServiceContainer> container;
  std::shared_ptr<service::SchedulerService> scheduler;
  std::unique_ptr<commands::WorkerPool> workers;
  std::unique_ptr<SerialWorker> serial;
  std::unique_ptr<commands::CommandRegistry> registry;
  std::shared_ptr<updater::Updater> updates;
  std::shared_ptr<BridgeRouter> router;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<WebEnvironment> web;
  std::unique_ptr<ContextFlushTask> flush_task;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<CloseGate> close_gate;

  void quit(int code) {
    exit_code = code;
    gtk_main_quit();
  }

  std::expected<void, std::string> relaunch() {
    // The name goes first, so the new process becomes the running instance instead of
    // handing over to this one. The data folder does not: it stays this process's to its very
    // end (the kernel frees the lock with the process). The new process waits for that end,
    // when every thread and descriptor of this one (the database's too) is gone, before it
    // opens the database.
    if (single_instance) single_instance->release();
    return start_new_process(arguments);
  }

  // A close keeps the application running, window hidden, while the user setting says so
  // and a tray icon is there to bring it back; without one a hidden window could never be
  // reached again.
  bool closes_to_tray() {
    if (tray == nullptr || !tray->shown()) return false;
    auto settings = container->get_user_settings();
    return settings && settings->minimize_to_tray_on_close;
  }

  // Carries a close out: hides the window (true), or lets it close for real (false), which
  // ends the application as the tray's Quit ends it: what the watcher collected reaches the
  // queue first.
  bool close_now() {
    if (closes_to_tray()) {
      (void)window->hide();
      return true;
    }
    (void)service::flush_on_exit(*container, service::kExitFlushLimit);
    return false;
  }

  // The window's close button: a page that listens is asked first (it may hold the close for
  // unsaved text); the window stays meanwhile.
  bool on_close_requested() {
    if (!listeners->has_listener(kCloseRequestedEvent)) return close_now();
    close_gate->request(CloseKind::WindowClose);
    return true;
  }

  void go_on_closing(CloseKind kind) {
    if (kind == CloseKind::WindowClose) {
      if (!close_now() && window) (void)window->destroy();
      return;
    }
    asio::post(workers->executor(),
               [container = *container, shell = shell]() mutable { tray_quit_task(container, *shell); });
  }

  void ask_page_to_close(std::uint64_t request_id, CloseKind kind) {
    shell->emit(kCloseRequestedEvent, model::json::Json{{"requestId", request_id}, {"quit", kind == CloseKind::Quit}});
    struct Wait {
      Application* app;
      std::uint64_t request_id;
    };
    const auto millis = static_cast<guint>(kCloseAnswerWait.count());
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, millis,
        +[](gpointer data) -> gboolean {
          const auto* wait = static_cast<Wait*>(data);
          wait->app->close_gate->timed_out(wait->request_id);
          return G_SOURCE_REMOVE;
        },
        new Wait{this, request_id}, +[](gpointer data) { delete static_cast<Wait*>(data); });
  }

  void create_close_gate() {
    CloseGateHooks hooks;
    hooks.page_listens = [this] { return listeners->has_listener(kCloseRequestedEvent); };
    hooks.ask_page = [this](std::uint64_t request_id, CloseKind kind) { ask_page_to_close(request_id, kind); };
    hooks.held = [this] { shell->bring_forward(); };
    hooks.go_on = [this](CloseKind kind) { go_on_closing(kind); };
    close_gate = std::make_unique<CloseGate>(std::move(hooks));
  }

  BridgeCaller caller() const {
    BridgeCaller who;
    if (window) {
      who.window_label = window->label();
      who.page_origin = origin_of(window->page_uri());
    }
    return who;
  }

  void create_window() {
    MainWindowHooks hooks;
    hooks.close_requested = [this] { return on_close_requested(); };
    hooks.destroyed = [this] {
      shell->set_window(nullptr);
      quit(0);
    };
    hooks.document_replaced = [this] { listeners->clear(); };
    hooks.open_external = [](const std::string& url) {
      if (auto opened = provider::open_system_browser(url); !opened) {
        app_log().warn("Could not open {} in the browser: {}", url, opened.error().message);
      }
    };
    window = std::make_unique<MainWindow>(built_in_config().window, std::move(hooks));
    shell->set_window(window.get());
  }

  WebKitWebView* create_view() {
    WebKitWebView* view = window->create_view(web->context(), web->content(), automation);
    if (view != nullptr) {
      if (software_gl) paint_without_compositing(view);
      (void)window->set_icon_png(embedded_logo_png());
      watch_first_render(view, "#root");
    }
    return view;
  }

  // The web context, the window and (outside automation) the page's load, before the core is
  // open: the load starts the web processes, whose own start-up then runs beside the database
  // set-up. The window stays hidden until show_window, so a core that fails to open ends the
  // application before any window appears. An automation session asks for its view from the
  // main loop, when the core is open, and gets it shown at once. `page_script_options` are the
  // environment entries meant for the page's web process alone.
  void start_page(const std::filesystem::path& data_dir, std::vector<std::string> page_script_options) {
    // The page says where its export went, so the user can find the file.
    const auto download_saved = [this](const std::string& path) {
      shell->emit_event(kPageDownloadSavedEvent, model::json::Json{{"path", path}});
    };
    web = std::make_unique<WebEnvironment>(
        data_dir, automation, embedded_assets(), router, [this] { return caller(); }, download_saved);
    unset_once_web_process_started(web->context(), std::move(page_script_options));
    create_close_gate();
    create_window();
    if (automation) {
      allow_automation(web->context(), AutomationHooks{[this] {
                         WebKitWebView* view = create_view();
                         if (view != nullptr) (void)window->show();
                         return view;
                       }});
      return;
    }
    create_view();
    window->load(app_page_url(built_in_config().window.page));
  }

  void show_window() {
    if (!automation) (void)window->show();
  }

  // What runs once the loop is about to start: events reach the page from now on, the
  // scheduler loop and the periodic flush start, and the tray is built (without it, when it
  // cannot be, the application runs with its window alone).
  void setup() {
    sink->set_app_handle(shell);
    service::SchedulerService::spawn(scheduler, workers->executor());
    auto flush_container = *container;
    flush_task = std::make_unique<ContextFlushTask>(
        [flush_container]() mutable { return flush_container.flush_watcher_events(); }, shell);
    tray = TrayIcon::build(
        TrayContext{*container, shell, workers->executor(), [this] { close_gate->request(CloseKind::Quit); }},
        embedded_logo_png());
  }
};

}  // namespace

void run(int argc, char** argv) {
  const std::optional<pid_t> restarted_from = take_restarted_from();
  // Before any thread starts (the environment is changed here).
  std::vector<std::string> page_script_options = set_page_script_options();
  std::ranges::move(fix_allocator_thresholds(), std::back_inserter(page_script_options));
  auto app = std::make_unique<Application>();
  app->arguments.assign(argv, argv + argc);
  app->automation = std::ranges::find(app->arguments, std::string("--automation")) != app->arguments.end();
  // The main loop's context belongs to this thread from the start, so work queued for it
  // before the loop runs is recognised as the main thread's.
  g_main_context_acquire(g_main_context_default());
  // With a GPU, WebKit's and the desktop's own choices stand.
  app->software_gl = !has_gpu_render_node();

  // Checked before anything is created: a start with no display leaves no data folder behind,
  // and says what is missing rather than reading like a failed build.
  if (!gtk_init_check(&argc, &argv)) {
    fmt::print(stderr, "{}\n", kNoDisplayText);
    std::fflush(stderr);
    ::_exit(kFatalStatus);
  }
  if (app->software_gl) show_classic_scrollbars();

  auto config = load_app_config();
  if (!config) fatal("Failed to initialize Marrowquill configuration", config.error());
  auto logging_guard = logging::init_logging(config->log_dir);
  if (!logging_guard) fatal("Failed to initialize logging", logging_guard.error());
  app->logging_guard.emplace(std::move(*logging_guard));

  Application* self = app.get();
  app->shell = std::make_shared<GtkShell>(
      app->listeners, ShellExits{[self](int code) { self->quit(code); }, [self] { return self->relaunch(); },
                                 [self](std::uint64_t request_id, commands::CloseAnswer answer) {
                                   return self->close_gate != nullptr && self->close_gate->answer(request_id, answer);
                                 }});
  // Decided before the database is opened: a later start hands over without touching it.
  const auto instance = SingleInstance::acquire(
      built_in_config().identifier, app->arguments, [self] { self->shell->bring_forward(); }, app->single_instance);
  if (instance == SingleInstance::Outcome::HandedOver) end_process(0, app->logging_guard);
  if (instance == SingleInstance::Outcome::OwnerSilent) end_process(kFatalStatus, app->logging_guard);
  // Once no hand-over is possible and before the database opens: without a session bus (or
  // with another session's instance on the same folder) a second start would otherwise run a
  // second watcher and scheduler over the same projects.
  // A restart's new process waits for the process it replaces to end.
  auto data_folder_lock = restarted_from
                              ? lock_data_folder_after(config->data_dir, *restarted_from, kRestartHandOverWait)
                              : lock_data_folder(config->data_dir);
  if (!data_folder_lock) {
    app_log().error("{}", data_folder_lock.error().to_text());
    fmt::print(stderr, "{}\n", data_folder_lock.error().to_text());
    end_process(kFatalStatus, app->logging_guard);
  }
  app->data_folder_lock.emplace(std::move(*data_folder_lock));

  app->workers = std::make_unique<commands::WorkerPool>();
  app->serial = std::make_unique<SerialWorker>();
  app->updates = std::make_shared<updater::Updater>(updater::build_updater_settings());
  app->router = std::make_shared<BridgeRouter>(app->listeners, command_handler(app->registry, *app->serial),
                                               app_origin(), new_bridge_key(),
                                               updater_handler(app->updates, app->workers->executor(), app->shell));
  app->start_page(config->data_dir, std::move(page_script_options));

  auto container = service::CoreServiceContainer::create(service::CoreServiceConfig::from_app_config(*config));
  if (!container) fatal("Failed to initialize Marrowquill core service container", container.error());
  container->with_event_sink(app->sink);
  app->container.emplace(std::move(*container));
  app->scheduler = service::SchedulerService::create(*app->container);

  app->registry = std::make_unique<commands::CommandRegistry>(commands::CommandServices{*app->container, app->shell},
                                                              app->workers->executor());
  if (auto registered = commands::register_commands(*app->registry); !registered) {
    fatal("Error while building Marrowquill application", registered.error());
  }
  if (app->automation) {
    if (auto registered = register_automation_commands(*app->registry); !registered) {
      fatal("Error while building Marrowquill application", registered.error());
    }
  }
  app->show_window();
  app->setup();

  gtk_main();
  const int code = app->exit_code;
  if (app->single_instance) app->single_instance->flush_outgoing(std::chrono::seconds(1));
  end_process(code, app->logging_guard);
}

}  // namespace mq::desktop::shell
