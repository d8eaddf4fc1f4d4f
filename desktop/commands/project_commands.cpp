/*
 * Maps the page's project, synchronisation policy, network state and activity commands onto the
 * core. Each handler decodes its arguments by key, makes one core call and encodes the result, so
 * checks beyond an argument's form are left to the core. Commands that need nothing but a project
 * id share one template instead of a handler each. Since the handlers hold no state of their own,
 * what one command changes is seen by another only through the container.
 */
#include "desktop/commands/project_commands.h"

#include "core/model/remote_ingest_policy.h"
#include "core/model/sync_policy.h"
#include "core/model/sync_state.h"
#include "core/service/projects/folder_inspection.h"
#include "core/service/projects/workspace_discovery.h"

#include <algorithm>
#include <limits>

namespace mq::desktop::commands {
namespace {

// Arguments are read by the keys the page sends; "id" (not "projectId") names the project of
// get_project, remove_project and relink_project.

Decoded<model::RemoteIngestPolicy> ingest_policy(const Arguments& args) {
  // Shared by the project and the global setter, so both accept the same key and the same form of
  // policy. It returns the undecided result, and each caller unwraps it with MQ_ARG to reject a
  // bad value.
  return args.value<model::RemoteIngestPolicy>("ingestPolicy", model::remote_ingest_policy_from_command_arg);
}

// A command whose one argument is "projectId" and whose operation takes only that.
template <auto Operation>
Answer on_project(CommandServices& services, const CommandCall& call) {
  const std::string project_id = MQ_ARG(call.args.text("projectId"));
  // `Operation` is a pointer to a container method, applied here to the one container. The method
  // must be callable with just the id; default arguments do not carry over through such a pointer,
  // so a method with further parameters needs a handler of its own.
  return encode((services.container.*Operation)(project_id));
}

Answer register_project(CommandServices& services, const CommandCall& call) {
  const std::string local_path = MQ_ARG(call.args.text("localPath"));
  // The connection and the policy may both be left out, and the container then gets empty
  // optionals. Only the path is required to register a folder.
  const auto connection_id = MQ_ARG(call.args.optional_text("storageConnectionId"));
  const auto policy =
      MQ_ARG(call.args.optional_value<model::SyncPolicy>("syncPolicy", model::SyncPolicy::from_command_arg));
  return encode(services.container.register_project(local_path, connection_id, policy));
}

// Asynchronous: counting a large tree takes up to a second or so, which no synchronous command
// behind it should wait for.
Answer inspect_project_folder(CommandServices& services, const CommandCall& call) {
  const std::string local_path = MQ_ARG(call.args.text("localPath"));
  // The prefix selects the core's function of the same name; unqualified, the call would refer to
  // this handler.
  return encode(service::inspect_project_folder(services.container, local_path));
}

Answer bind_local_folder(CommandServices& services, const CommandCall& call) {
  // Both are needed: the id says which project, the path which folder is to be tied to it.
  const std::string project_id = MQ_ARG(call.args.text("projectId"));
  const std::string local_path = MQ_ARG(call.args.text("localPath"));
  return encode(services.container.bind_local_folder(project_id, local_path));
}

Answer list_projects(CommandServices& services, const CommandCall&) {
  return encode(services.container.list_projects());
}

Answer get_project(CommandServices& services, const CommandCall& call) {
  const std::string id = MQ_ARG(call.args.text("id"));
  return encode(services.container.get_project(id));
}

Answer remove_project(CommandServices& services, const CommandCall& call) {
  const std::string id = MQ_ARG(call.args.text("id"));
  return encode(services.container.remove_project(id));
}

Answer relink_project(CommandServices& services, const CommandCall& call) {
  const std::string id = MQ_ARG(call.args.text("id"));
  // The key is "newLocalPath", not the "localPath" of register_project and bind_local_folder, so a
  // call built for those is rejected here.
  const std::string new_local_path = MQ_ARG(call.args.text("newLocalPath"));
  return encode(services.container.relink_project(id, new_local_path));
}

// The page may send any unsigned 64-bit depth; one beyond what the scan counts in is as good
// as no limit, so it is held at the largest the scan takes instead of wrapping around.
Answer scan_projects(CommandServices& services, const CommandCall& call) {
  const std::string root_path = MQ_ARG(call.args.text("rootPath"));
  const auto max_depth = MQ_ARG(call.args.optional_u64("maxDepth"));
  std::optional<std::uint32_t> depth;
  if (max_depth) {
    // The smaller value is taken in 64 bits before the cast. A depth of 4294967301 becomes
    // 4294967295; cast directly it would wrap to 5 and cut the scan short. A missing depth stays
    // empty and is not turned into 0, which would be a depth of its own.
    depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(*max_depth, std::numeric_limits<std::uint32_t>::max()));
  }
  return encode(services.container.scan_projects(root_path, depth));
}

Answer discover_remote_workspaces(CommandServices& services, const CommandCall& call) {
  const auto connection_id = MQ_ARG(call.args.optional_text("connectionId"));
  return encode(service::discover_remote_workspaces(services.container, connection_id));
}

Answer set_project_sync_policy(CommandServices& services, const CommandCall& call) {
  const std::string project_id = MQ_ARG(call.args.text("projectId"));
  // Required here, though optional in register_project: a call to set a policy without one has
  // nothing to set.
  const auto policy = MQ_ARG(call.args.value<model::SyncPolicy>("syncPolicy", model::SyncPolicy::from_command_arg));
  return encode(services.container.set_project_sync_policy(project_id, policy));
}

Answer set_project_ingest_policy(CommandServices& services, const CommandCall& call) {
  const std::string project_id = MQ_ARG(call.args.text("projectId"));
  const auto policy = MQ_ARG(ingest_policy(call.args));
  return encode(services.container.set_project_ingest_policy(project_id, policy));
}

// Only "ingestPolicy" is read; the page's copies under other keys are ignored.
Answer set_global_ingest_policy(CommandServices& services, const CommandCall& call) {
  const auto policy = MQ_ARG(ingest_policy(call.args));
  return encode(services.container.set_global_ingest_policy(policy));
}

Answer pause_project_sync(CommandServices& services, const CommandCall& call) {
  const std::string project_id = MQ_ARG(call.args.text("projectId"));
  // A missing duration is passed on as empty and not as zero seconds, so the container can tell
  // the two apart. Ending the pause is a separate command, resume_project_sync, served by the
  // template above.
  const auto duration = MQ_ARG(call.args.optional_u64("durationSeconds"));
  return encode(services.container.pause_project_sync(project_id, duration));
}

Answer set_project_sync_enabled(CommandServices& services, const CommandCall& call) {
  const std::string project_id = MQ_ARG(call.args.text("projectId"));
  // Has to be stated outright: a missing value is rejected, not read as off.
  const bool enabled = MQ_ARG(call.args.boolean("enabled"));
  return encode(services.container.set_project_sync_enabled(project_id, enabled));
}

Answer set_network_state(CommandServices& services, const CommandCall& call) {
  // The state is sent by the caller and concerns the whole container, so no project id is
  // involved.
  const auto state = MQ_ARG(call.args.value<model::NetworkState>("state", model::read_network_state));
  return encode(services.container.set_network_state(state));
}

Answer get_network_state(CommandServices& services, const CommandCall&) {
  return encode(services.container.get_network_state());
}

Answer list_sync_activities(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.optional_text("projectId"));
  const auto limit = MQ_ARG(call.args.optional_u32("limit"));
  // The limit goes along with a project id too, unlike in list_pending_changes, where naming a
  // project drops it.
  return encode(services.container.list_sync_activities(project_id, limit));
}

Answer clear_sync_activities(CommandServices& services, const CommandCall& call) {
  // Optional, so a caller that means one project must take care to send the id: without it the
  // container receives a request that names no project.
  const auto project_id = MQ_ARG(call.args.optional_text("projectId"));
  return encode(services.container.clear_sync_activities(project_id));
}

}  // namespace

// The list through which these commands become reachable, keyed by the exact names callers send.
// Four entries are instances of the shared template, so each fits the same handler type as the
// written-out functions. A new command that takes only "projectId" can be added here with one
// line; others need a handler above first.
std::vector<NamedHandler> project_command_handlers() {
  return {
      {"register_project", register_project},
      {"inspect_project_folder", inspect_project_folder},
      {"bind_local_folder", bind_local_folder},
      {"list_projects", list_projects},
      {"get_project", get_project},
      {"remove_project", remove_project},
      {"relink_project", relink_project},
      {"scan_projects", scan_projects},
      {"discover_remote_workspaces", discover_remote_workspaces},
      {"set_project_sync_policy", set_project_sync_policy},
      {"get_project_ingest_policy", on_project<&service::CoreServiceContainer::get_project_ingest_policy>},
      {"set_project_ingest_policy", set_project_ingest_policy},
      {"set_global_ingest_policy", set_global_ingest_policy},
      {"pause_project_sync", pause_project_sync},
      {"resume_project_sync", on_project<&service::CoreServiceContainer::resume_project_sync>},
      {"set_project_sync_enabled", set_project_sync_enabled},
      {"get_project_sync_status", on_project<&service::CoreServiceContainer::get_project_sync_status>},
      {"get_canonical_sync_state", on_project<&service::CoreServiceContainer::get_canonical_sync_state>},
      {"set_network_state", set_network_state},
      {"get_network_state", get_network_state},
      {"list_sync_activities", list_sync_activities},
      {"clear_sync_activities", clear_sync_activities},
  };
}

}  // namespace mq::desktop::commands
