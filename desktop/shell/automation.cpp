/*
 * Lets a WebDriver session obtain the application's view on demand, and adds a command that loads
 * the sync-event sink from two threads at once. The context's automation-started signal names the
 * application to the session and ties its request for a view to the supplied callback. The command
 * is independent of that signal and runs through the registry.
 */
#include "desktop/shell/automation.h"

#include "desktop/app/built_in_config.h"

#include <fmt/format.h>

#include <string>
#include <thread>

namespace mq::desktop::shell {
namespace {

constexpr std::uint64_t kEventsPerThread = 50;

// Counts from 1, so the last event has completed equal to total, 50 of 50. The item's number is
// zero-padded to 2000 characters: i = 7 gives 1999 zeros and a 7.
void emit_progress_events(service::SyncEventSink& sink, const std::string& project) {
  for (std::uint64_t i = 1; i <= kEventsPerThread; ++i) {
    model::CanonicalSyncEvent::SyncProgress progress;
    progress.project_id = project;
    progress.phase = "uploading";
    // Long enough that a torn delivery would show.
    progress.current_item = fmt::format("{}/{:0>2000}", project, i);
    progress.completed = i;
    progress.total = kEventsPerThread;
    sink.emit(model::CanonicalSyncEvent{std::move(progress)});
  }
}

struct AutomationState {
  std::function<WebKitWebView*()> create_view;
};

}  // namespace

void allow_automation(WebKitWebContext* context, AutomationHooks hooks) {
  // On the heap because the driver asks for a view long after this call returns; the signal
  // connection owns it and deletes it through the destroy notify below.
  auto* state = new AutomationState{std::move(hooks.create_view)};
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        const auto& config = built_in_config();
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, config.product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer inner) -> WebKitWebView* {
                           return static_cast<AutomationState*>(inner)->create_view();
                         }),
                         data);
      }),
      state, +[](gpointer data, GClosure*) { delete static_cast<AutomationState*>(data); }, GConnectFlags{});
}

VoidResult register_automation_commands(commands::CommandRegistry& registry) {
  return registry.add(kEmitTestEventsCommand, commands::Mode::Asynchronous,
                      [](commands::CommandServices& services, const commands::CommandCall&) {
                        service::SyncEventSink& sink = services.container.event_sink();
                        std::thread first([&] { emit_progress_events(sink, "thread-a"); });
                        std::thread second([&] { emit_progress_events(sink, "thread-b"); });
                        // Both threads borrow the sink by reference, so they are joined before the
                        // answer, which therefore follows the last of the 100 events.
                        first.join();
                        second.join();
                        return commands::Answer::result(nullptr);
                      });
}

}  // namespace mq::desktop::shell
