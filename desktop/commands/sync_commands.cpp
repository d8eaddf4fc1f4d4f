/*
 * Turns the page's synchronisation, reconciliation, restore and conflict commands into service
 * calls. A handler first unwraps its arguments by name, then makes one call with the shared
 * container and encodes the result, so a bad argument ends the command before the service is
 * reached. Two paths differ: results that hold one of several records go through encode_either,
 * and a conflict resolution first builds the store of the project's connection. No state is kept
 * here between commands; whatever links a preview to a later run lives behind the container and
 * the services.
 */
#include "desktop/commands/sync_commands.h"

#include "core/model/cloud_manifest.h"
#include "core/model/conflict.h"
#include "core/model/reconciliation.h"
#include "core/model/restore.h"
#include "core/model/sync_plan.h"
#include "core/service/connections/store_resolution.h"
#include "core/service/review/conflict_service.h"
#include "core/service/review/reconciliation_service.h"
#include "core/service/review/remote_preview.h"
#include "core/service/review/restore_service.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_service.h"

#include <memory>
#include <variant>

namespace mq::desktop::commands {
namespace {

using service::CoreServiceContainer;

// A manifest given by the page, read as one read from the store.
model::json::ReadResult<model::CloudManifest> read_manifest_argument(const Json& value) {
  // Fits the two-argument reader into the one-argument form that optional_value calls.
  return model::CloudManifest::read(value, {});
}

// The restore and the conflict resolution answer their own record, or the busy answer when
// the project is being synchronised.
template <typename... Alternatives>
Answer encode_either(const Result<std::variant<Alternatives...>>& result) {
  // The error has to be dealt with first, because dereferencing the result is valid only when it
  // holds the variant.
  if (!result) return error_answer(result.error());
  // The lambda is instantiated for each alternative, so a new alternative needs an encode that
  // accepts it or this will not compile. Nothing is added to say which alternative was held: the
  // page has to tell them apart by the encoded record itself.
  return std::visit([](const auto& value) { return encode(value); }, *result);
}

// Resolves with the store of the project's own connection. A connection whose store cannot
// be built is answered with that error before anything is touched; without a connection the
// resolution itself refuses, as it never settles a file the store would overwrite again.
Result<service::ConflictResolutionAnswer> resolve_conflict_with_own_store(
    CoreServiceContainer& container, std::string_view project_id, std::string_view relative_path,
    const model::ConflictResolutionChoice& choice) {
  // The lookup comes first because the project names the connection. If it fails, the call ends
  // before a store is built.
  const auto project = MQ_TRY(container.get_project(project_id));
  // Owns the store until the resolution has returned. resolve_conflict only borrows the raw
  // pointer, which must not be kept beyond the call; it is null when the project has no
  // connection.
  std::unique_ptr<provider::StorageProvider> store;
  if (project.storage_connection_id) {
    store = MQ_TRY(service::create_storage_provider(container, *project.storage_connection_id));
  }
  return service::ConflictService::resolve_conflict(container, project_id, relative_path, choice, store.get());
}

// Planning and synchronising.

Answer preview_project_sync_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  return encode(service::preview_project_sync(services.container, project_id));
}

// An absent commit message is passed on as an empty optional, which makes the call identical to
// the one sync_project_from_remote_command makes.
Answer sync_project_to_remote_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto custom_commit_msg = MQ_ARG(call.args.optional_text("customCommitMsg"));
  return encode(service::SyncService::sync_project(services.container, project_id, custom_commit_msg));
}

// Starts the same sync_project run as the command above, with no commit message. The direction is
// not an argument, so a change to sync_project reaches both commands.
Answer sync_project_from_remote_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  return encode(service::SyncService::sync_project(services.container, project_id, std::nullopt));
}

// The one handler here whose project id may be absent. The empty optional goes to the service
// unchanged, and the service decides what a call without a project covers.
Answer trigger_immediate_sync_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.optional_text("projectId"));
  return encode(service::SyncService::trigger_immediate_sync(services.container, project_id));
}

Answer generate_sync_plan_for_project_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  // Manifest, remote version and planner options may each be left out. No defaults are filled in
  // here, so the service can still tell an absent value from a given one.
  const auto manifest =
      MQ_ARG(call.args.optional_value<model::CloudManifest>("remoteManifest", read_manifest_argument));
  const auto current_remote_version = MQ_ARG(call.args.optional_text("currentRemoteVersion"));
  const auto options =
      MQ_ARG(call.args.optional_value<model::SyncPlannerOptions>("options", model::read_sync_planner_options));
  return encode(service::generate_sync_plan_for_project(services.container, project_id, manifest,
                                                        current_remote_version, options));
}

// Reads the same manifest and version as the command above but no planner options: an "options"
// argument sent to this command has no effect on the preview.
Answer preview_sync_plan_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto manifest =
      MQ_ARG(call.args.optional_value<model::CloudManifest>("remoteManifest", read_manifest_argument));
  const auto current_remote_version = MQ_ARG(call.args.optional_text("currentRemoteVersion"));
  return encode(service::preview_sync_plan(services.container, project_id, manifest, current_remote_version));
}

// Incoming remote changes and reconciliation, each under the project's sync guard.

Answer apply_remote_preview_to_disk_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  // An absent list arrives as an empty optional, which is not the same value as a list with no
  // paths in it. Keep the two apart when changing this call, as the service receives the
  // distinction.
  const auto relative_paths = MQ_ARG(call.args.optional_text_list("relativePaths"));
  return encode(
      service::RemotePreviewService::apply_remote_preview_to_disk(services.container, project_id, relative_paths));
}

// Takes no path list, so a caller cannot narrow it to single files as it can with the command
// above.
Answer ingest_remote_preview_only_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  return encode(service::RemotePreviewService::ingest_remote_preview_only(services.container, project_id));
}

Answer resolve_reconciliation_items_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  // The whole list is read before the service is called, so a list that cannot be read ends the
  // command with none of its resolutions handed over.
  const auto resolutions = MQ_ARG(call.args.value<std::vector<model::ReconciliationResolutionItem>>(
      "resolutions", model::read_reconciliation_resolution_items));
  return encode(
      service::ReconciliationService::resolve_reconciliation_items(services.container, project_id, resolutions));
}

// The commands that list, revoke and clear decisions go straight to the container, while resolving
// items goes through ReconciliationService.
Answer list_reconciliation_decisions_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  return encode(services.container.list_reconciliation_decisions(project_id));
}

// One decision is addressed by project and relative path together; the clear command below takes
// the project alone.
Answer revoke_reconciliation_decision_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  return encode(services.container.revoke_reconciliation_decision(project_id, relative_path));
}

Answer clear_reconciliation_decisions_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  return encode(services.container.clear_reconciliation_decisions(project_id));
}

// Restore and single conflicts.

Answer discover_remote_context_command(CommandServices& services, const CommandCall& call) {
  // Discovery, preview and execution of a restore each start from the project id. The execute
  // handler is given no preview result, so nothing here ties it to what an earlier preview showed.
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  return encode(service::RestoreService::discover_remote_context(services.container, project_id));
}

Answer preview_project_restore_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  return encode(service::RestoreService::preview_project_restore(services.container, project_id));
}

Answer execute_project_restore_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  // Absent options stay an empty optional, leaving the defaults to the restore service.
  const auto options = MQ_ARG(call.args.optional_value<model::RestoreOptions>("options", model::read_restore_options));
  return encode_either(service::RestoreService::execute_project_restore(services.container, project_id, options));
}

Answer get_conflict_diff_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  return encode(service::ConflictService::get_conflict_diff(services.container, project_id, relative_path));
}

// No argument names a store: the helper above derives it from the project's own connection, so the
// page cannot direct a resolution to another one.
Answer resolve_project_conflict_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  const auto choice = MQ_ARG(
      call.args.value<model::ConflictResolutionChoice>("choice", model::ConflictResolutionChoice::from_command_arg));
  return encode_either(resolve_conflict_with_own_store(services.container, project_id, relative_path, choice));
}

}  // namespace

// The strings are what a command is called by, and they lack the "_command" ending of the
// functions. Renaming a function only touches this table, while changing a string breaks its
// callers.
std::vector<NamedHandler> sync_command_handlers() {
  return {
      {"preview_project_sync", preview_project_sync_command},
      {"sync_project_to_remote", sync_project_to_remote_command},
      {"sync_project_from_remote", sync_project_from_remote_command},
      {"trigger_immediate_sync", trigger_immediate_sync_command},
      {"generate_sync_plan_for_project", generate_sync_plan_for_project_command},
      {"preview_sync_plan", preview_sync_plan_command},
      {"apply_remote_preview_to_disk", apply_remote_preview_to_disk_command},
      {"ingest_remote_preview_only", ingest_remote_preview_only_command},
      {"resolve_reconciliation_items", resolve_reconciliation_items_command},
      {"list_reconciliation_decisions", list_reconciliation_decisions_command},
      {"revoke_reconciliation_decision", revoke_reconciliation_decision_command},
      {"clear_reconciliation_decisions", clear_reconciliation_decisions_command},
      {"discover_remote_context", discover_remote_context_command},
      {"preview_project_restore", preview_project_restore_command},
      {"execute_project_restore", execute_project_restore_command},
      {"get_conflict_diff", get_conflict_diff_command},
      {"resolve_project_conflict", resolve_project_conflict_command},
  };
}

}  // namespace mq::desktop::commands
