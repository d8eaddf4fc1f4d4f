/*
 * Holds the registered commands to a list kept by hand and checks what registration and lookup
 * refuse. The golden list is compared with the entries of a harness registry; the tests of missing
 * and refused handlers build bare registries over the harness's container and pass their own
 * handler lists to register_commands. A failed registration is judged by its message and by what
 * it leaves in the registry. Whoever adds or removes a command has to change the golden list and
 * the counts along with the table.
 */
#include "desktop/commands/command_table.h"
#include "tests/desktop/commands/command_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mq::testing {
namespace {

using cmd::Mode;

// The page's interface, written out independently of the table it checks.
std::vector<std::pair<std::string, Mode>> golden_commands() {
  // Rows are compared in order, name and mode together, so a moved row fails just as a renamed one
  // does.
  constexpr Mode S = Mode::Synchronous;
  constexpr Mode A = Mode::Asynchronous;
  return {
      {"get_app_info", S},
      {"get_app_config", S},
      {"get_update_environment", S},
      {"open_external_url", S},
      {"get_user_settings", S},
      {"update_user_settings", S},
      {"get_onboarding_version", S},
      {"set_onboarding_version", S},
      {"show_main_window", S},
      {"hide_main_window", S},
      {"pick_project_directory", A},
      {"pick_project_file", A},
      {"relaunch_app", A},
      {"quit_app", A},
      {"answer_close_request", A},
      {"flush_on_exit", A},
      {"get_database_status", S},
      {"get_system_diagnostics", S},
      {"get_provider_diagnostics", S},
      {"check_database_integrity", S},
      {"create_database_backup", S},
      {"get_diagnostics_bundle", S},
      {"export_diagnostics_json", S},
      {"list_all_pending_changes", S},
      {"rebuild_project_from_cloud_manifest", A},
      {"list_storage_connections", S},
      {"get_active_storage_connection", S},
      {"disconnect_storage_connection", S},
      {"get_provider_config_statuses", S},
      {"get_provider_capabilities", S},
      {"select_github_repository", S},
      {"disconnect_github", S},
      {"initiate_google_drive_oauth", S},
      {"initiate_dropbox_oauth", S},
      {"get_icloud_platform_status", S},
      {"switch_storage_provider", A},
      {"start_github_device_flow", A},
      {"poll_github_device_flow", A},
      {"authenticate_github_pat", A},
      {"list_github_repositories", A},
      {"create_github_context_repository", A},
      {"probe_github_repository", A},
      {"get_github_connection_health", A},
      {"start_google_drive_oauth_flow", A},
      {"complete_google_drive_oauth", A},
      {"authenticate_google_drive_token", A},
      {"get_google_drive_connection_health", A},
      {"start_dropbox_oauth_flow", A},
      {"complete_dropbox_oauth", A},
      {"authenticate_dropbox_token", A},
      {"get_dropbox_connection_health", A},
      {"connect_icloud_drive", A},
      {"get_icloud_connection_health", A},
      {"list_shortcut_settings", S},
      {"update_shortcut_setting", S},
      {"clear_shortcut_setting", S},
      {"validate_shortcut_binding", S},
      {"reset_shortcut_settings_to_defaults", S},
      {"get_tray_menu_state", S},
      {"execute_shortcut_action", A},
      {"execute_tray_action", A},
      {"register_project", S},
      {"bind_local_folder", S},
      {"list_projects", S},
      {"get_project", S},
      {"remove_project", S},
      {"relink_project", S},
      {"scan_projects", S},
      {"set_project_sync_policy", S},
      {"get_project_ingest_policy", S},
      {"set_project_ingest_policy", S},
      {"set_global_ingest_policy", S},
      {"pause_project_sync", S},
      {"resume_project_sync", S},
      {"set_project_sync_enabled", S},
      {"get_project_sync_status", S},
      {"get_canonical_sync_state", S},
      {"set_network_state", S},
      {"get_network_state", S},
      {"list_sync_activities", S},
      {"clear_sync_activities", S},
      {"discover_remote_workspaces", A},
      {"inspect_project_folder", A},
      {"generate_sync_plan_for_project", S},
      {"preview_sync_plan", S},
      {"list_reconciliation_decisions", S},
      {"revoke_reconciliation_decision", S},
      {"clear_reconciliation_decisions", S},
      {"preview_project_sync", A},
      {"sync_project_to_remote", A},
      {"sync_project_from_remote", A},
      {"trigger_immediate_sync", A},
      {"apply_remote_preview_to_disk", A},
      {"ingest_remote_preview_only", A},
      {"resolve_reconciliation_items", A},
      {"discover_remote_context", A},
      {"preview_project_restore", A},
      {"execute_project_restore", A},
      {"get_conflict_diff", A},
      {"resolve_project_conflict", A},
      {"detect_context_presets", S},
      {"scan_path_context", S},
      {"scan_project_context", S},
      {"validate_context_path", S},
      {"read_context_file", S},
      {"reveal_in_file_manager", S},
      {"untrack_context_path", S},
      {"delete_project_context_file", S},
      {"copy_context_resource", S},
      {"copy_context_folder", S},
      {"get_agent_context_destinations", S},
      {"get_context_insight", S},
      {"get_project_context_insight", S},
      {"get_watcher_health", S},
      {"list_pending_changes", S},
      {"clear_pending_change", S},
      {"flush_watcher_events", S},
      {"evaluate_file_change", S},
      {"read_project_context_file", A},
      {"write_project_context_file", A},
  };
}

TEST(CommandTable, RegistersExactlyTheGoldenNamesAndModes) {
  CommandHarness harness;
  const auto entries = harness.registry().entries();
  EXPECT_EQ(entries, golden_commands());
  std::size_t synchronous = 0;
  for (const auto& [name, mode] : entries) synchronous += mode == Mode::Synchronous ? 1 : 0;
  // The fixed numbers catch an edit made alike to the table and the golden list: dropping one
  // synchronous row from both would still compare equal but give 76.
  EXPECT_EQ(synchronous, 77u);
  EXPECT_EQ(entries.size() - synchronous, 43u);
}

TEST(CommandTable, NamesThatOnlyResembleACommandAreNotFound) {
  CommandHarness harness;
  // The first four names are one slip away from a real command: a capital, a trailing space, a
  // missing letter, a leading space. Lookup must match the exact text, with no trimming or folding
  // of case.
  for (const std::string name : {"List_projects", "list_projects ", "list_project", " list_projects", "", "x"}) {
    const Invoked invoked = harness.invoke(name);
    // A name that is not taken is still answered, with plain text instead of an error record. The
    // empty name gives two spaces in a row in the message.
    EXPECT_FALSE(invoked.taken) << name;
    EXPECT_EQ(invoked.answer, cmd::Answer::rejection("Command " + name + " not found"));
  }
  // The properly spelt name is taken by the same harness, so the refusals above come from the
  // spelling alone.
  EXPECT_TRUE(harness.invoke("list_projects").taken);
}

TEST(CommandTable, ACommandWithoutAHandlerAnswersNotAvailableInItsOwnMode) {
  CommandHarness harness;
  // Two commands outside this layer's groups, one of each mode: both answer, the synchronous
  // one before invoke returns.
  const cmd::CommandRegistry& registry = harness.registry();
  // If either mode changed in the table, the loop below could lose the case it is meant to cover,
  // so both are pinned first.
  ASSERT_EQ(registry.mode_of("hide_main_window"), Mode::Synchronous);
  ASSERT_EQ(registry.mode_of("relaunch_app"), Mode::Asynchronous);
  cmd::CommandServices services{harness.container(), std::make_shared<cmd::HeadlessShell>()};
  cmd::WorkerPool workers(1);
  // The pool is declared before the registry that is handed its executor, so it is destroyed after
  // it.
  cmd::CommandRegistry bare(services, workers.executor());
  // An empty handler list is not an error: the names and modes are registered all the same, and
  // each invocation below gets the not-available answer.
  ASSERT_TRUE(cmd::register_commands(bare, {}).has_value());
  for (const std::string name : {"hide_main_window", "relaunch_app", "list_projects"}) {
    const Invoked invoked = invoke_and_wait(bare, name, cmd::Payload::json(cmd::Json::object()));
    // The mode is read from the registry, so the expected thread follows the table: the two
    // synchronous names answer on the caller, relaunch_app on a worker.
    const bool synchronous = bare.mode_of(name) == Mode::Synchronous;
    EXPECT_EQ(invoked.answered_on_caller, synchronous) << name;
    // Nothing is asked of the timing for a worker, which may finish before or after invoke
    // returns.
    if (synchronous) {
      EXPECT_TRUE(invoked.answered_at_once) << name;
    }
    EXPECT_EQ(invoked.answer,
              cmd::Answer::rejection(error_record("INTERNAL_ERROR", "Command " + name + " is not available yet")));
  }
}

TEST(CommandTable, RefusesHandlersOutsideTheTableAndTwiceForOneName) {
  CommandHarness harness;
  cmd::WorkerPool workers(1);
  // The handler is not invoked in this test; the names it is paired with decide the outcome.
  const cmd::Handler nothing = [](cmd::CommandServices&, const cmd::CommandCall&) {
    return cmd::Answer::result(nullptr);
  };
  // Pairs a bad handler list with the message it must produce; what only labels a failure.
  struct Case {
    std::string what;
    std::vector<cmd::NamedHandler> handlers;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown name",
       {{"list_projectz", nothing}},
       "Command list_projectz has a handler but is not in the command table"},
      {"twice", {{"list_projects", nothing}, {"list_projects", nothing}}, "Command list_projects is registered twice"},
  };
  for (const Case& c : cases) {
    // A fresh registry for each case keeps one refusal from affecting the next.
    cmd::CommandRegistry registry({harness.container(), std::make_shared<cmd::HeadlessShell>()}, workers.executor());
    const auto registered = cmd::register_commands(registry, c.handlers);
    ASSERT_FALSE(registered.has_value()) << c.what;
    EXPECT_EQ(registered.error().message, c.message) << c.what;
    // Refusal is all or nothing. In the second case list_projects is a valid name and its first
    // handler is fine, yet no entry may remain.
    EXPECT_TRUE(registry.entries().empty()) << c.what;
  }
  // A registry that already holds the table cannot take it again.
  cmd::CommandRegistry registry({harness.container(), std::make_shared<cmd::HeadlessShell>()}, workers.executor());
  ASSERT_TRUE(cmd::register_commands(registry, {}).has_value());
  // The second call meets get_app_info first, the opening row of the table, and so names that
  // command.
  const auto again = cmd::register_commands(registry, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Command get_app_info is registered twice");
}

}  // namespace
}  // namespace mq::testing
