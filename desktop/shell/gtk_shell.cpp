/*
 * Carries out window, chooser, exit and page-delivery requests by moving them onto the GTK main
 * loop, where the window pointer is read. Calls that need a result wait for it, through
 * call_on_main or a promise; the others are queued with post_to_main and return at once. The
 * window is looked up when the job runs, not when it is posted, so one that closed in between
 * yields an error, false or a dropped message.
 */
#include "desktop/shell/gtk_shell.h"

#include "core/util/unicode.h"
#include "desktop/bridge/bridge_script.h"
#include "desktop/shell/main_thread.h"

#include <future>

namespace mq::desktop::shell {

// A missing window, a closed one and a label that does not match all give the same error text.
commands::PortResult GtkShell::on_window(std::string_view label, WindowOperation operation) {
  return call_on_main([this, label = std::string(label), operation]() -> commands::PortResult {
    if (window_ == nullptr || !window_->alive() || window_->label() != label) {
      return std::unexpected("no window labelled " + label);
    }
    switch (operation) {
      case WindowOperation::Show:
        return window_->show();
      case WindowOperation::Focus:
        return window_->focus();
      case WindowOperation::Hide:
        // Hide leaves the switch so that the return after it ends every path of the lambda.
        break;
    }
    return window_->hide();
  });
}

commands::PortResult GtkShell::show_window(std::string_view label) {
  return on_window(label, WindowOperation::Show);
}
commands::PortResult GtkShell::focus_window(std::string_view label) {
  return on_window(label, WindowOperation::Focus);
}
commands::PortResult GtkShell::hide_window(std::string_view label) {
  return on_window(label, WindowOperation::Hide);
}

// A closed window needs no test of its own: its is_visible returns an error, which reads as false
// here.
bool GtkShell::is_window_visible(std::string_view label) {
  return call_on_main([this, label = std::string(label)] {
    if (window_ == nullptr || window_->label() != label) return false;
    auto visible = window_->is_visible();
    return visible && *visible;
  });
}

void GtkShell::bring_forward() {
  post_to_main([this] {
    if (window_ == nullptr) return;
    (void)window_->show();
    (void)window_->unminimize();
    (void)window_->focus();
  });
}

// Must be called off the main loop's thread: waiting there would block the very loop that has to
// show the chooser and deliver its response.
std::optional<std::string> GtkShell::pick(const commands::PickerRequest& request, GtkFileChooserAction action) {
  // The chooser answers on the main loop; this worker waits for it meanwhile.
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = chosen->get_future();
  post_to_main([this, request, action, chosen] {
    GtkWindow* parent = window_ != nullptr && window_->alive() ? window_->window() : nullptr;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
    if (request.start_folder) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start_folder->c_str());
    }
    // A C signal handler carries only a raw pointer, so this heap-held shared_ptr keeps the
    // promise alive until the response; the handler deletes it.
    auto* pending = new std::shared_ptr<std::promise<std::optional<std::string>>>(chosen);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* waiting = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data);
          // Stays empty when the user cancels or closes the chooser, and the caller then gets
          // nullopt.
          std::optional<std::string> path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); name != nullptr) {
              path = util::lossy_utf8(name);
              g_free(name);
            }
          }
          (*waiting)->set_value(std::move(path));
          g_signal_handlers_disconnect_by_data(dialog, data);
          delete waiting;
          // Drops the reference that gtk_file_chooser_native_new returned, which kept the chooser
          // alive while it was showing.
          g_object_unref(dialog);
        }),
        pending, nullptr, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return answer.get();
}

std::optional<std::string> GtkShell::pick_folder(const commands::PickerRequest& request) {
  return pick(request, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

std::optional<std::string> GtkShell::pick_file(const commands::PickerRequest& request) {
  return pick(request, GTK_FILE_CHOOSER_ACTION_OPEN);
}

// Returns before the quit happens; events posted earlier are delivered first.
void GtkShell::exit_process(int code) {
  post_to_main([this, code] { exits_.quit(code); });
}

commands::PortResult GtkShell::relaunch() {
  return call_on_main([this]() -> commands::PortResult {
    auto started = exits_.relaunch();
    if (!started) return std::unexpected(started.error());
    // Reached only once the new process has started; after a failure this one keeps running and
    // the caller gets the reason.
    exits_.quit(0);
    return {};
  });
}

std::expected<bool, std::string> GtkShell::answer_close_request(std::uint64_t request_id,
                                                                commands::CloseAnswer answer) {
  // With no close_answer hook set the result is false, the same as for a request that is not open.
  return call_on_main(
      [this, request_id, answer] { return exits_.close_answer && exits_.close_answer(request_id, answer); });
}

void GtkShell::emit(std::string_view event, const json::Json& payload) {
  // Written here, whole, on the emitting thread; delivered on the main loop in post order.
  post_to_main([this, event = std::string(event), payload = json_text(payload)] {
    if (window_ == nullptr || !window_->alive()) return;
    // The script is asked for at delivery time, so the listeners registered by then decide;
    // without a script nothing is evaluated.
    if (auto script = listeners_->delivery_script(event, payload)) window_->evaluate(*script);
  });
}

void GtkShell::deliver_to_callback(std::uint64_t callback_id, const json::Json& message) {
  // The callback id alone addresses the message, so the script can be built on the calling thread,
  // unlike in emit, which has to consult the listeners.
  post_to_main([this, script = callback_delivery_script(callback_id, json_text(message))] {
    if (window_ != nullptr && window_->alive()) window_->evaluate(script);
  });
}

}  // namespace mq::desktop::shell
