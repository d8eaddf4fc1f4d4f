#include "desktop/commands/action_commands.h"

#include "core/model/project.h"
#include "core/service/app/shortcut_service.h"
#include "core/service/sync/sync_service.h"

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

std::string_view tray_action_message(TrayAction action) {
  switch (action) {
    case TrayAction::Sync:
      return "Sync triggered";
    case TrayAction::Pause:
      return "Sync paused";
    case TrayAction::Resume:
      return "Sync resumed";
  }
  return "";
}

// The named project, or every project oldest first.
Result<std::vector<model::Project>> tray_projects(CoreServiceContainer& container,
                                                  const std::optional<std::string>& project_id) {
  if (!project_id) return container.list_projects();
  auto project = MQ_TRY(container.get_project(*project_id));
  return std::vector<model::Project>{std::move(project)};
}

// Each project in turn, none skipped: a busy, paused or cloud-only project is the sync run's
// to refuse. A run's outcome is recorded by the run itself, so it is dropped here.
VoidResult sync_for_tray(CoreServiceContainer& container, const std::optional<std::string>& project_id) {
  const auto projects = MQ_TRY(tray_projects(container, project_id));
  for (const auto& project : projects) (void)service::SyncService::sync_project(container, project.id, std::nullopt);
  return {};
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

VoidResult toggle_pause(CoreServiceContainer& container, std::string_view project_id) {
  const auto status = MQ_TRY(container.get_project_sync_status(project_id));
  if (status.is_paused) {
    MQ_TRY_VOID(container.resume_project_sync(project_id));
  } else {
    MQ_TRY_VOID(container.pause_project_sync(project_id, kShortcutPauseSeconds));
  }
  return {};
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
  switch (*named) {
    case TrayAction::Sync:
      MQ_TRY_VOID(sync_for_tray(container, project_id));
      break;
    case TrayAction::Pause:
      MQ_TRY_VOID(pause_for_tray(container, project_id, duration_seconds));
      break;
    case TrayAction::Resume:
      MQ_TRY_VOID(resume_for_tray(container, project_id));
      break;
  }
  return model::TrayActionResult{std::string(action), true, std::string(tray_action_message(*named)), std::nullopt};
}

Result<model::ShortcutActionResult> execute_shortcut_action(CoreServiceContainer& container, std::string_view action_id,
                                                            const std::optional<std::string>& project_id) {
  if (action_id == "sync.toggle_pause" && project_id) MQ_TRY_VOID(toggle_pause(container, *project_id));
  const auto dispatched = MQ_TRY(service::ShortcutService::dispatch_action(action_id));
  // The page reads "data" as null, never as a missing key.
  return model::ShortcutActionResult{dispatched.action_id, dispatched.success, dispatched.message,
                                     model::json::Json(nullptr)};
}

std::vector<NamedHandler> action_command_handlers() {
  return {
      {"execute_shortcut_action", execute_shortcut_action_command},
      {"execute_tray_action", execute_tray_action_command},
  };
}

}  // namespace mq::desktop::commands
