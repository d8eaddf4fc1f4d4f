/*
 * Carries out the page's window, chooser and process commands through the shell, and flushes
 * pending work before the process ends. Window commands act on the label of the calling window.
 * Choosers turn an optional path into a start folder and answer with the chosen path, or null on
 * cancel. Quit and relaunch both flush first and then hand control to the shell, while the
 * separate flush command reports the flush result to the page.
 */
#include "desktop/commands/window_commands.h"

#include "core/service/app/diagnostics_service.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <limits>

namespace mq::desktop::commands {
namespace {

// Applies only when the page gives no "timeoutMillis"; quit and relaunch use the service's own
// limit instead.
constexpr std::uint64_t kDefaultFlushMillis = 3000;

// The first argument is a verb set into the sentence: "hide" gives "Failed to hide window: "
// followed by the shell's error.
Answer window_failure(std::string_view what, const std::string& error) {
  return error_answer(AppError::internal(fmt::format("Failed to {} window: {}", what, error)));
}

Answer show_main_window(CommandServices& services, const CommandCall& call) {
  // Showing comes before focusing, and a failure ends the command at once. If only the focus
  // fails, the page gets an error although the window has already been shown.
  if (auto shown = services.shell->show_window(call.window); !shown) return window_failure("show", shown.error());
  if (auto focused = services.shell->focus_window(call.window); !focused) {
    return window_failure("focus", focused.error());
  }
  return Answer::result(nullptr);
}

Answer hide_main_window(CommandServices& services, const CommandCall& call) {
  if (auto hidden = services.shell->hide_window(call.window); !hidden) return window_failure("hide", hidden.error());
  return Answer::result(nullptr);
}

enum class EntryKind { Missing, Folder, Other };

EntryKind entry_kind(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports failure without throwing, so a path that cannot be examined
  // counts as Missing. Links are followed: a link to a folder is a Folder, a dangling one is
  // Missing.
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return EntryKind::Missing;
  return std::filesystem::is_directory(status) ? EntryKind::Folder : EntryKind::Other;
}

// The folder chooser starts at the given path when it names anything that exists.
std::optional<std::string> folder_start(const std::optional<std::string>& default_path) {
  if (!default_path || entry_kind(*default_path) == EntryKind::Missing) return std::nullopt;
  return default_path;
}

// The file chooser starts in the given folder, or in the folder of the given file.
std::optional<std::string> file_start(const std::optional<std::string>& default_path) {
  if (!default_path) return std::nullopt;
  switch (entry_kind(*default_path)) {
    case EntryKind::Folder:
      return default_path;
    case EntryKind::Other: {
      // "/a/b.txt" starts the chooser in "/a". A bare "b.txt" has an empty parent, so no start
      // folder is passed.
      const auto parent = std::filesystem::path(*default_path).parent_path();
      if (parent.empty()) return std::nullopt;
      return parent.string();
    }
    case EntryKind::Missing:
      break;
  }
  return std::nullopt;
}

Answer pick_project_directory(CommandServices& services, const CommandCall& call) {
  const auto default_path = MQ_ARG(call.args.optional_text("defaultPath"));
  // Blocks until the user answers, so this handler has to run on a worker and not on the toolkit's
  // thread. The same holds for the file chooser below.
  const auto chosen = services.shell->pick_folder({"Select Project Directory", folder_start(default_path)});
  return chosen ? Answer::result(*chosen) : Answer::result(nullptr);
}

Answer pick_project_file(CommandServices& services, const CommandCall& call) {
  const auto default_path = MQ_ARG(call.args.optional_text("defaultPath"));
  const auto chosen = services.shell->pick_file({"Select Context File", file_start(default_path)});
  return chosen ? Answer::result(*chosen) : Answer::result(nullptr);
}

// What the watcher collected goes to the queue first; a failed flush never stops the exit.
void flush_before_exit(CommandServices& services) {
  (void)service::flush_on_exit(services.container, service::kExitFlushLimit);
}

// The flush has to come first, because exit_process does not return in the real shell. The answer
// after it is reached only with a shell whose exit_process does return.
Answer quit_app(CommandServices& services, const CommandCall&) {
  flush_before_exit(services);
  services.shell->exit_process(0);
  return Answer::result(nullptr);
}

model::json::ReadResult<CloseAnswer> read_close_answer(const Json& value) {
  // The names stand in the order of the CloseAnswer enumerators, Hold and then Proceed; keep both
  // lists in step.
  return model::json::read_unit_enum<CloseAnswer>(value, {"hold", "proceed"});
}

// The page's answer to the shell's "close-requested": true when the request was still open.
Answer answer_close_request(CommandServices& services, const CommandCall& call) {
  const auto request_id = MQ_ARG(call.args.value<std::uint64_t>("requestId", model::json::read_u64));
  const auto answer = MQ_ARG(call.args.value<CloseAnswer>("answer", read_close_answer));
  auto taken = services.shell->answer_close_request(request_id, answer);
  // Only a shell error becomes an error answer. A request that was already settled is a normal
  // result of false.
  if (!taken) return error_answer(AppError::internal(fmt::format("Failed to answer the close: {}", taken.error())));
  return Answer::result(*taken);
}

// The flush has already run when relaunch fails, and the process then goes on and answers with the
// error.
Answer relaunch_app(CommandServices& services, const CommandCall&) {
  flush_before_exit(services);
  // On success the process ends before this answer can reach the page.
  if (auto restarted = services.shell->relaunch(); !restarted) {
    return error_answer(AppError::internal(fmt::format("Failed to restart the application: {}", restarted.error())));
  }
  return Answer::result(nullptr);
}

Answer flush_on_exit(CommandServices& services, const CommandCall& call) {
  // Only an absent value is replaced: an explicit 0 stays 0.
  const auto millis = MQ_ARG(call.args.optional_u64("timeoutMillis")).value_or(kDefaultFlushMillis);
  // Beyond what a duration holds the limit is as good as none.
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  // The clamp must precede the cast to the signed type. Without it the largest 64-bit value would
  // turn into -1 milliseconds instead of a very long limit.
  const std::chrono::milliseconds limit(static_cast<std::chrono::milliseconds::rep>(std::min(millis, kLargest)));
  // The service:: qualifier is needed, as the plain name means this handler here. Unlike in
  // flush_before_exit, the outcome is passed to the page.
  return encode(service::flush_on_exit(services.container, limit));
}

}  // namespace

std::vector<NamedHandler> window_command_handlers() {
  return {
      {"show_main_window", show_main_window},
      {"hide_main_window", hide_main_window},
      {"pick_project_directory", pick_project_directory},
      {"pick_project_file", pick_project_file},
      {"relaunch_app", relaunch_app},
      {"quit_app", quit_app},
      {"answer_close_request", answer_close_request},
      {"flush_on_exit", flush_on_exit},
  };
}

}  // namespace mq::desktop::commands
