#pragma once

#include "core/model/command_results.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "desktop/commands/command_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::desktop::commands {

// The tray's five actions ("sync_now", "sync_to_remote", "sync_from_remote", "pause_sync",
// "resume_sync"), matched byte for byte, on the project or, without one, on every project.
// Any other name answers success false and "Unknown tray action '{action}'" and runs nothing.
// The three sync actions run the same synchronisation one project after another and answer
// what the sync keys answer (see execute_shortcut_action): success, "Sync finished for ...",
// only when every run did all its work, else success false and which project fell short and
// why; each run also records its outcome (activity log, sync events). The duration is read by
// "pause_sync" alone. An error comes back only when reading the project (or the list), pausing
// or resuming fails. Blocks while it synchronises; the tray menu runs it on a worker.
[[nodiscard]] Result<model::TrayActionResult> execute_tray_action(service::CoreServiceContainer& container,
                                                                  std::string_view action,
                                                                  const std::optional<std::string>& project_id,
                                                                  std::optional<std::uint64_t> duration_seconds);

// How long the shortcut's pause toggle pauses a project.
inline constexpr std::uint64_t kShortcutPauseSeconds = 3600;

// Acknowledges an action of the default shortcut table (NOT_FOUND "Unknown shortcut action
// '{id}'" for any other id). The sync keys run what the tray's sync rows run and answer
// success, "Sync finished for ...", only when every run did all its work (over every project,
// those without a folder here are not counted); a run that failed, was refused because
// another held the project, halted or left files out makes the answer success false, its
// message naming the project and why. "sync.toggle_pause" with a project first resumes it
// when it is paused, else pauses it for an hour; every other action runs nothing.
[[nodiscard]] Result<model::ShortcutActionResult> execute_shortcut_action(service::CoreServiceContainer& container,
                                                                          std::string_view action_id,
                                                                          const std::optional<std::string>& project_id);

// The handlers of the shortcut and tray actions.
[[nodiscard]] std::vector<NamedHandler> action_command_handlers();

}  // namespace mq::desktop::commands
