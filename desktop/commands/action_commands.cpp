#include "desktop/commands/action_commands.h"

#include "core/domain/shortcut.h"
#include "core/model/project.h"
#include "core/provider/http/store_error_text.h"
#include "core/service/app/shortcut_service.h"
#include "core/service/sync/sync_pass.h"
#include "core/service/sync/sync_service.h"
#include "core/util/time_format.h"

#include <fmt/format.h>

namespace mq::desktop::commands {
namespace {

using service::CoreServiceContainer;

enum class TrayAction { Sync, Pause, Resume };

std::optional<TrayAction> tray_action_named(std::string_view action) {
  if (action == "sync_now" || action == "sync_to_remote" || action == "sync_from_remote") return TrayAction::Sync;
  if (action == "pause_sync") return TrayAction::Pause;
  if (action == "resume_sync") return TrayAction::Resume;
  return std::nullopt;
}

// The named project, or every project oldest first.
Result<std::vector<model::Project>> tray_projects(CoreServiceContainer& container,
                                                  const std::optional<std::string>& project_id) {
  if (!project_id) return container.list_projects();
  auto project = MQ_TRY(container.get_project(*project_id));
  return std::vector<model::Project>{std::move(project)};
}

// What a run fell short of doing all its work by, in the user's words: it failed, another run
// held the project, it halted on conflicts, on remote changes or deletions waiting for the
// user, or it left files out. None for a run that did everything.
std::optional<std::string> shortfall_of(const Result<model::CommitResult>& run) {
  if (!run) return provider::in_plain_words(run.error(), util::now_utc()).message;
  switch (run->status) {
    case model::SyncActivityStatus::Success:
      break;
    case model::SyncActivityStatus::AlreadySyncing:
      return std::string("another synchronization was already running");
    case model::SyncActivityStatus::Conflict:
      return fmt::format("it halted on {} conflict(s) to resolve in the Context Explorer", run->conflicts.size());
    default:
      return run->message;
  }
  if (run->message.find(service::kAwaitingUserReview) != std::string::npos || !run->skipped_files.empty()) {
    return run->message;
  }
  return std::nullopt;
}

// The projects one tray or key sync ran, and those whose run did not do all its work.
struct TraySync {
  std::size_t projects = 0;
  std::vector<std::pair<std::string, std::string>> shortfalls;  // display name, why
};

// Each project in turn, none skipped: a busy, paused or cloud-only project is the sync run's
// to refuse. A run also records its outcome itself (activity log, sync events). Over every
// project, one with no folder on this device has nothing here to synchronise and is not
// counted.
Result<TraySync> sync_for_tray(CoreServiceContainer& container, const std::optional<std::string>& project_id) {
  const auto projects = MQ_TRY(tray_projects(container, project_id));
  TraySync outcome;
  for (const auto& project : projects) {
    auto run = service::SyncService::sync_project(container, project.id, std::nullopt);
    if (!project_id && !project.local_path) continue;
    ++outcome.projects;
    if (auto why = shortfall_of(run)) outcome.shortfalls.emplace_back(project.display_name(), std::move(*why));
  }
  return outcome;
}

// A sync key's answer: finished only when every run did all its work, else what fell short.
std::string sync_key_message(const TraySync& outcome, bool selected) {
  if (outcome.shortfalls.empty()) {
    return selected ? "Sync finished for the selected project" : "Sync finished for every project";
  }
  if (selected)
    return fmt::format("Sync of '{}' did not finish: {}", outcome.shortfalls[0].first, outcome.shortfalls[0].second);
  std::string which;
  for (const auto& [name, why] : outcome.shortfalls) {
    if (!which.empty()) which += "; ";
    which += fmt::format("'{}': {}", name, why);
  }
  return fmt::format("Synced {} of {} projects; not finished: {}", outcome.projects - outcome.shortfalls.size(),
                     outcome.projects, which);
}

// Without a project and without a duration every project is paused until resumed; with a
// duration each one is paused for it, stopping at the first failure.
VoidResult pause_for_tray(CoreServiceContainer& container, const std::optional<std::string>& project_id,
                          std::optional<std::uint64_t> duration_seconds) {
  if (project_id) {
    MQ_TRY_VOID(container.pause_project_sync(*project_id, duration_seconds));
    return {};
  }
  if (!duration_seconds) return container.pause_all_projects();
  const auto projects = MQ_TRY(container.list_projects());
  for (const auto& project : projects) MQ_TRY_VOID(container.pause_project_sync(project.id, duration_seconds));
  return {};
}

VoidResult resume_for_tray(CoreServiceContainer& container, const std::optional<std::string>& project_id) {
  if (!project_id) return container.resume_all_projects();
  MQ_TRY_VOID(container.resume_project_sync(*project_id));
  return {};
}

std::string action_label(std::string_view action_id) {
  for (const auto& action : domain::default_shortcut_actions()) {
    if (action.action_id == action_id) return action.name;
  }
  return std::string(action_id);
}

// True when the project was paused and is now resumed.
Result<bool> toggle_pause(CoreServiceContainer& container, std::string_view project_id) {
  const auto status = MQ_TRY(container.get_project_sync_status(project_id));
  if (status.is_paused) {
    MQ_TRY_VOID(container.resume_project_sync(project_id));
  } else {
    MQ_TRY_VOID(container.pause_project_sync(project_id, kShortcutPauseSeconds));
  }
  return status.is_paused;
}

Answer execute_tray_action_command(CommandServices& services, const CommandCall& call) {
  const auto action = MQ_ARG(call.args.text("action"));
  const auto project_id = MQ_ARG(call.args.optional_text("projectId"));
  const auto duration_seconds = MQ_ARG(call.args.optional_u64("durationSecs"));
  return encode(execute_tray_action(services.container, action, project_id, duration_seconds));
}

Answer execute_shortcut_action_command(CommandServices& services, const CommandCall& call) {
  const auto action_id = MQ_ARG(call.args.text("actionId"));
  const auto project_id = MQ_ARG(call.args.optional_text("projectId"));
  return encode(execute_shortcut_action(services.container, action_id, project_id));
}

}  // namespace

Result<model::TrayActionResult> execute_tray_action(CoreServiceContainer& container, std::string_view action,
                                                    const std::optional<std::string>& project_id,
                                                    std::optional<std::uint64_t> duration_seconds) {
  const auto named = tray_action_named(action);
  if (!named) {
    return model::TrayActionResult{std::string(action), false, fmt::format("Unknown tray action '{}'", action),
                                   std::nullopt};
  }
  const auto answer = [&](bool done, std::string message) {
    return model::TrayActionResult{std::string(action), done, std::move(message), std::nullopt};
  };
  switch (*named) {
    case TrayAction::Sync: {
      // The runs have ended when this answers: it says what they did, as a sync key does.
      const auto outcome = MQ_TRY(sync_for_tray(container, project_id));
      return answer(outcome.shortfalls.empty(), sync_key_message(outcome, project_id.has_value()));
    }
    case TrayAction::Pause:
      MQ_TRY_VOID(pause_for_tray(container, project_id, duration_seconds));
      return answer(true, "Sync paused");
    case TrayAction::Resume:
      MQ_TRY_VOID(resume_for_tray(container, project_id));
      return answer(true, "Sync resumed");
  }
  return answer(false, fmt::format("Unknown tray action '{}'", action));
}

// A key does what its label says, or its answer says why nothing ran: the sync keys run what
// the tray's sync rows run (on the selected project, else on every project), the pause key
// toggles the selected project, and the editor's keys act only where the editor has the focus.
Result<model::ShortcutActionResult> execute_shortcut_action(CoreServiceContainer& container, std::string_view action_id,
                                                            const std::optional<std::string>& project_id) {
  auto dispatched = MQ_TRY(service::ShortcutService::dispatch_action(action_id));
  const auto answer = [&](bool done, std::string message) {
    // The page reads "data" as null, never as a missing key.
    return model::ShortcutActionResult{dispatched.action_id, done, std::move(message), model::json::Json(nullptr)};
  };
  if (action_id == "sync.now" || action_id == "sync.push" || action_id == "sync.pull") {
    const auto outcome = MQ_TRY(sync_for_tray(container, project_id));
    return answer(outcome.shortfalls.empty(), sync_key_message(outcome, project_id.has_value()));
  }
  if (action_id == "sync.toggle_pause") {
    if (!project_id) return answer(false, "Select a project first: this key pauses or resumes the selected project");
    const bool resumed = MQ_TRY(toggle_pause(container, *project_id));
    if (resumed) return answer(true, "Sync resumed for the selected project");
    return answer(true, "Sync paused for an hour for the selected project");
  }
  if (action_id == "file.save" || action_id == "file.copy_full") {
    return answer(false, fmt::format("'{}' works while a file is open in the editor", action_label(action_id)));
  }
  return answer(true, std::move(dispatched.message));
}

std::vector<NamedHandler> action_command_handlers() {
  return {
      {"execute_shortcut_action", execute_shortcut_action_command},
      {"execute_tray_action", execute_tray_action_command},
  };
}

}  // namespace mq::desktop::commands
