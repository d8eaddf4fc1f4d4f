/*
 * Decides which commands the page can call, how each one runs, and which function answers it. The
 * fixed table holds names and modes, while the subject groups supply handlers that carry only a
 * name; register_commands joins the two by name and fills the registry. It checks the handlers
 * against the table first and adds to the registry afterwards, so a wrong handler list leaves the
 * registry untouched. A row for which no group has a handler is still registered and answers that
 * it is not available yet.
 */
#include "desktop/commands/command_table.h"

#include "desktop/commands/action_commands.h"
#include "desktop/commands/app_commands.h"
#include "desktop/commands/connection_commands.h"
#include "desktop/commands/context_commands.h"
#include "desktop/commands/diagnostics_commands.h"
#include "desktop/commands/project_commands.h"
#include "desktop/commands/settings_commands.h"
#include "desktop/commands/shortcut_commands.h"
#include "desktop/commands/sync_commands.h"
#include "desktop/commands/window_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>

namespace mq::desktop::commands {
namespace {

// The mode is set here and nowhere else, because a NamedHandler has none. A synchronous row holds
// up the thread that calls invoke until its handler is done, so work that may take long belongs in
// an asynchronous row. to_array takes the length from the rows, so a new row needs no count
// changed in the code, but its name must have 8 to 35 bytes or the registry refuses it and
// registration fails.
constexpr auto kCommandEntrys = std::to_array<CommandEntry>({
    // Application, window and settings.
    {"get_app_info", Mode::Synchronous},
    {"get_app_config", Mode::Synchronous},
    {"get_update_environment", Mode::Synchronous},
    {"open_external_url", Mode::Synchronous},
    {"get_user_settings", Mode::Synchronous},
    {"update_user_settings", Mode::Synchronous},
    {"get_onboarding_version", Mode::Synchronous},
    {"set_onboarding_version", Mode::Synchronous},
    {"show_main_window", Mode::Synchronous},
    {"hide_main_window", Mode::Synchronous},
    {"pick_project_directory", Mode::Asynchronous},
    {"pick_project_file", Mode::Asynchronous},
    {"relaunch_app", Mode::Asynchronous},
    {"quit_app", Mode::Asynchronous},
    // Asynchronous: a long synchronous command ahead of it must not make the shell give up waiting.
    {"answer_close_request", Mode::Asynchronous},
    {"flush_on_exit", Mode::Asynchronous},
    // Diagnostics.
    {"get_database_status", Mode::Synchronous},
    {"get_system_diagnostics", Mode::Synchronous},
    {"get_provider_diagnostics", Mode::Synchronous},
    {"check_database_integrity", Mode::Synchronous},
    {"create_database_backup", Mode::Synchronous},
    {"get_diagnostics_bundle", Mode::Synchronous},
    {"export_diagnostics_json", Mode::Synchronous},
    {"list_all_pending_changes", Mode::Synchronous},
    {"rebuild_project_from_cloud_manifest", Mode::Asynchronous},
    // Storage connections and providers.
    {"list_storage_connections", Mode::Synchronous},
    {"get_active_storage_connection", Mode::Synchronous},
    {"disconnect_storage_connection", Mode::Synchronous},
    {"get_provider_config_statuses", Mode::Synchronous},
    {"get_provider_capabilities", Mode::Synchronous},
    {"select_github_repository", Mode::Synchronous},
    {"disconnect_github", Mode::Synchronous},
    {"initiate_google_drive_oauth", Mode::Synchronous},
    {"initiate_dropbox_oauth", Mode::Synchronous},
    {"get_icloud_platform_status", Mode::Synchronous},
    {"switch_storage_provider", Mode::Asynchronous},
    {"start_github_device_flow", Mode::Asynchronous},
    {"poll_github_device_flow", Mode::Asynchronous},
    {"authenticate_github_pat", Mode::Asynchronous},
    {"list_github_repositories", Mode::Asynchronous},
    {"create_github_context_repository", Mode::Asynchronous},
    {"probe_github_repository", Mode::Asynchronous},
    {"get_github_connection_health", Mode::Asynchronous},
    {"start_google_drive_oauth_flow", Mode::Asynchronous},
    {"complete_google_drive_oauth", Mode::Asynchronous},
    {"authenticate_google_drive_token", Mode::Asynchronous},
    {"get_google_drive_connection_health", Mode::Asynchronous},
    {"start_dropbox_oauth_flow", Mode::Asynchronous},
    {"complete_dropbox_oauth", Mode::Asynchronous},
    {"authenticate_dropbox_token", Mode::Asynchronous},
    {"get_dropbox_connection_health", Mode::Asynchronous},
    {"connect_icloud_drive", Mode::Asynchronous},
    {"get_icloud_connection_health", Mode::Asynchronous},
    // Shortcuts and tray.
    {"list_shortcut_settings", Mode::Synchronous},
    {"update_shortcut_setting", Mode::Synchronous},
    {"clear_shortcut_setting", Mode::Synchronous},
    {"validate_shortcut_binding", Mode::Synchronous},
    {"reset_shortcut_settings_to_defaults", Mode::Synchronous},
    {"get_tray_menu_state", Mode::Synchronous},
    {"execute_shortcut_action", Mode::Asynchronous},
    {"execute_tray_action", Mode::Asynchronous},
    // Projects and policies.
    {"register_project", Mode::Synchronous},
    {"bind_local_folder", Mode::Synchronous},
    {"list_projects", Mode::Synchronous},
    {"get_project", Mode::Synchronous},
    {"remove_project", Mode::Synchronous},
    {"relink_project", Mode::Synchronous},
    {"scan_projects", Mode::Synchronous},
    {"set_project_sync_policy", Mode::Synchronous},
    {"get_project_ingest_policy", Mode::Synchronous},
    {"set_project_ingest_policy", Mode::Synchronous},
    {"set_global_ingest_policy", Mode::Synchronous},
    {"pause_project_sync", Mode::Synchronous},
    {"resume_project_sync", Mode::Synchronous},
    {"set_project_sync_enabled", Mode::Synchronous},
    {"get_project_sync_status", Mode::Synchronous},
    {"get_canonical_sync_state", Mode::Synchronous},
    {"set_network_state", Mode::Synchronous},
    {"get_network_state", Mode::Synchronous},
    {"list_sync_activities", Mode::Synchronous},
    {"clear_sync_activities", Mode::Synchronous},
    {"discover_remote_workspaces", Mode::Asynchronous},
    {"inspect_project_folder", Mode::Asynchronous},
    // Synchronisation, restore and reconciliation.
    {"generate_sync_plan_for_project", Mode::Synchronous},
    {"preview_sync_plan", Mode::Synchronous},
    {"list_reconciliation_decisions", Mode::Synchronous},
    {"revoke_reconciliation_decision", Mode::Synchronous},
    {"clear_reconciliation_decisions", Mode::Synchronous},
    {"preview_project_sync", Mode::Asynchronous},
    {"sync_project_to_remote", Mode::Asynchronous},
    {"sync_project_from_remote", Mode::Asynchronous},
    {"trigger_immediate_sync", Mode::Asynchronous},
    {"apply_remote_preview_to_disk", Mode::Asynchronous},
    {"ingest_remote_preview_only", Mode::Asynchronous},
    {"resolve_reconciliation_items", Mode::Asynchronous},
    {"discover_remote_context", Mode::Asynchronous},
    {"preview_project_restore", Mode::Asynchronous},
    {"execute_project_restore", Mode::Asynchronous},
    {"get_conflict_diff", Mode::Asynchronous},
    {"resolve_project_conflict", Mode::Asynchronous},
    // Context files and the watcher.
    {"detect_context_presets", Mode::Synchronous},
    {"scan_path_context", Mode::Synchronous},
    {"scan_project_context", Mode::Synchronous},
    {"validate_context_path", Mode::Synchronous},
    {"read_context_file", Mode::Synchronous},
    {"reveal_in_file_manager", Mode::Synchronous},
    {"untrack_context_path", Mode::Synchronous},
    {"delete_project_context_file", Mode::Synchronous},
    {"copy_context_resource", Mode::Synchronous},
    {"copy_context_folder", Mode::Synchronous},
    {"get_agent_context_destinations", Mode::Synchronous},
    {"get_context_insight", Mode::Synchronous},
    {"get_project_context_insight", Mode::Synchronous},
    {"get_watcher_health", Mode::Synchronous},
    {"list_pending_changes", Mode::Synchronous},
    {"clear_pending_change", Mode::Synchronous},
    {"flush_watcher_events", Mode::Synchronous},
    {"evaluate_file_change", Mode::Synchronous},
    {"read_project_context_file", Mode::Asynchronous},
    {"write_project_context_file", Mode::Asynchronous},
});

// A plain scan from the first row is enough, as it runs once per handler during registration;
// calls to commands go through the registry's hash table instead. The returned pointer stays valid
// for the whole run because the table is static.
const CommandEntry* find_table_entry(std::string_view name) {
  const auto found = std::find_if(kCommandEntrys.begin(), kCommandEntrys.end(),
                                  [name](const CommandEntry& entry) { return entry.name == name; });
  return found == kCommandEntrys.end() ? nullptr : &*found;
}

// Takes the name from the call, so this one function can stand in for any row without a handler.
Answer answer_not_available(CommandServices&, const CommandCall& call) {
  return not_available_answer(call.args.command());
}

// Takes the group by value, so a list just returned by a group function is moved in and its
// handlers are moved on rather than copied. The names are views and still point at the text the
// group gave them, which has to outlive the registration.
void append_group(std::vector<NamedHandler>& all, std::vector<NamedHandler> group) {
  std::move(group.begin(), group.end(), std::back_inserter(all));
}

}  // namespace

// The span refers to the static table itself, so nothing is copied and it may be kept for as long
// as the program runs.
std::span<const CommandEntry> command_entries() {
  return kCommandEntrys;
}

// Public, so code outside the table can give the same answer as a row without a handler.
Answer not_available_answer(std::string_view name) {
  return error_answer(AppError::internal(fmt::format("Command {} is not available yet", name)));
}

// The order of the groups does not reach the registry, since registration follows the rows of the
// table. It only settles which faulty handler is met first when there are several. A new group has
// to be added here, or its commands keep answering that they are not available.
std::vector<NamedHandler> all_command_handlers() {
  std::vector<NamedHandler> all;
  append_group(all, app_command_handlers());
  append_group(all, settings_command_handlers());
  append_group(all, window_command_handlers());
  append_group(all, diagnostics_command_handlers());
  append_group(all, connection_command_handlers());
  append_group(all, shortcut_command_handlers());
  append_group(all, action_command_handlers());
  append_group(all, project_command_handlers());
  append_group(all, sync_command_handlers());
  append_group(all, context_command_handlers());
  return all;
}

// Takes the handlers by value because it moves them out, first into a map by name and then into
// the registry.
VoidResult register_commands(CommandRegistry& registry, std::vector<NamedHandler> handlers) {
  // The keys are views of the handlers' names. They do not own the text, and the registry makes
  // its own string of a name when it is added.
  std::map<std::string_view, Handler> by_name;
  for (auto& [name, handler] : handlers) {
    // A misspelled name stops here. Without this check its handler would be dropped silently and
    // the intended row would get the not-available answer.
    if (find_table_entry(name) == nullptr) {
      return fail(AppError::internal(fmt::format("Command {} has a handler but is not in the command table", name)));
    }
    // emplace keeps the first handler of a name and reports false for the second, which ends the
    // registration before the registry has been changed.
    if (!by_name.emplace(name, std::move(handler)).second) {
      return fail(AppError::internal(fmt::format("Command {} is registered twice", name)));
    }
  }
  // Walks the table rather than the map, so entries() later lists the commands in table order,
  // from get_app_info to write_project_context_file, and not alphabetically. With an empty handler
  // list the loop still adds 120 commands.
  for (const CommandEntry& entry : kCommandEntrys) {
    const auto found = by_name.find(entry.name);
    Handler handler = found == by_name.end() ? Handler(answer_not_available) : std::move(found->second);
    // A refusal returns at once, and the rows added before it stay in the registry. This happens
    // when the registry already holds the name, for instance when the same registry is filled
    // twice: the second run then stops at its first row.
    MQ_TRY_VOID(registry.add(entry.name, entry.mode, std::move(handler)));
  }
  return {};
}

// The form for start-up: it gathers the handlers of the groups and passes the list on, so the same
// checks apply.
VoidResult register_commands(CommandRegistry& registry) {
  return register_commands(registry, all_command_handlers());
}

}  // namespace mq::desktop::commands
