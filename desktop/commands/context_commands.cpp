/*
 * Turns the page's context file and watcher commands into calls on the core. Each handler decodes
 * its named arguments, passes them on and encodes the outcome as the answer; an argument that
 * cannot be decoded ends the handler before the core is called. Handlers that take a "projectPath"
 * use the container's static functions and need no registered project, while the file operations
 * on a "projectId" go through the running container. The handlers keep no state between calls and
 * are reached through the table at the end.
 */
#include "desktop/commands/context_commands.h"

#include "core/model/context_results.h"
#include "core/model/context_selection.h"
#include "core/service/context/context_service.h"
#include "core/util/unicode.h"

#include <filesystem>

namespace mq::desktop::commands {
namespace {

using service::CoreServiceContainer;
namespace fs = std::filesystem;

// Both scan commands decode their selection through this one reader, so the same JSON shape is
// accepted whether the selection is required ("selection") or optional ("customSelection").
model::json::ReadResult<model::ContextSelection> read_selection_argument(const Json& value) {
  return model::read_context_selection(value);
}

// Deleting a file from the disk needs the page's explicit yes: false, null and a missing key
// are all a no.
VoidResult delete_confirmed_context_file(CoreServiceContainer& container, std::string_view project_id,
                                         std::string_view relative_path, std::optional<bool> confirmed,
                                         const std::optional<std::string>& expected_hash) {
  // The comparison is with true on purpose: an empty optional is unequal to true, and so is a
  // stored false. Testing only `if (confirmed)` would ask whether a value was sent, and an
  // explicit false would then delete the file.
  if (confirmed != true) {
    return fail(ErrorCode::SecurityViolation,
                "Deleting a file from physical disk requires explicit positive confirmation (confirmed: true)");
  }
  // Reached only after a yes. The hash goes on as it came, so a call without one hands the
  // container an empty optional rather than an empty string.
  return container.delete_project_context_file(project_id, relative_path, expected_hash);
}

// The file as stored after the write, so the page sees its hash, size and counts.
Result<model::ContextFileContent> write_and_read_back(CoreServiceContainer& container, std::string_view project_id,
                                                      std::string_view relative_path, std::string_view content,
                                                      const std::optional<std::string>& expected_hash) {
  // A failed write returns here with its own error. Reading on regardless could answer with the
  // file's earlier text, which the page would take for a successful save.
  MQ_TRY_VOID(container.write_project_context_file(project_id, relative_path, content, expected_hash));
  return service::ContextService::read_project_context_file(container, project_id, relative_path);
}

// The editor's text kept as a conflict copy of `relative_path`, as stored after the write.
Result<model::ContextFileContent> keep_copy_and_read_back(CoreServiceContainer& container, std::string_view project_id,
                                                          std::string_view relative_path, std::string_view copy_path,
                                                          std::string_view content) {
  // `relative_path` names the file whose save met the conflict and `copy_path` the place for the
  // editor's text; both are strings of the same type, so swapping them would still compile.
  MQ_TRY_VOID(
      service::ContextService::keep_editor_text_as_copy(container, project_id, relative_path, copy_path, content));
  // Reads the copy, not the original: the page needs the hash of the text it just kept, while the
  // original still holds the other version.
  return service::ContextService::read_project_context_file(container, project_id, copy_path);
}

// Presets, scans and single files of any folder.

Answer detect_context_presets_command(CommandServices&, const CommandCall& call) {
  // The folder is given by its path alone, so the services are left unnamed and unused, as in the
  // other handlers that work on any folder.
  const auto project_path = MQ_ARG(call.args.text("projectPath"));
  return encode(CoreServiceContainer::detect_context_presets(fs::path(project_path)));
}

Answer scan_path_context_command(CommandServices&, const CommandCall& call) {
  const auto project_path = MQ_ARG(call.args.text("projectPath"));
  // Required here, since an arbitrary folder comes with no project id through which a selection
  // could be found.
  const auto selection = MQ_ARG(call.args.value<model::ContextSelection>("selection", read_selection_argument));
  return encode(CoreServiceContainer::scan_path_context(fs::path(project_path), selection));
}

Answer scan_project_context_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  // May be missing: the container then gets an empty optional together with the project id, and a
  // selection that was sent is decoded in full before the scan starts.
  const auto selection =
      MQ_ARG(call.args.optional_value<model::ContextSelection>("customSelection", read_selection_argument));
  return encode(services.container.scan_project_context(project_id, selection));
}

Answer validate_context_path_command(CommandServices&, const CommandCall& call) {
  const auto project_path = MQ_ARG(call.args.text("projectPath"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  // The result holds a filesystem path, which has to become text before it can be encoded. That is
  // why the error is answered by hand here, while other handlers give the whole result to encode.
  const auto resolved = CoreServiceContainer::validate_context_path(fs::path(project_path), relative_path);
  if (!resolved) return error_answer(resolved.error());
  return encode(util::path_text(*resolved));
}

Answer read_context_file_command(CommandServices&, const CommandCall& call) {
  const auto project_path = MQ_ARG(call.args.text("projectPath"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  return encode(CoreServiceContainer::read_context_file(fs::path(project_path), relative_path));
}

Answer reveal_in_file_manager_command(CommandServices&, const CommandCall& call) {
  const auto project_path = MQ_ARG(call.args.text("projectPath"));
  // Only the folder is required. Without a relative path the container is asked about the folder
  // as a whole.
  const auto relative_path = MQ_ARG(call.args.optional_text("relativePath"));
  return encode(CoreServiceContainer::reveal_in_file_manager(fs::path(project_path), relative_path));
}

// Files of a registered project.

Answer read_project_context_file_command(CommandServices& services, const CommandCall& call) {
  // The project is named by its id, so the page never has to send the folder's location. The
  // container is passed along because the service needs it to work from that id.
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  return encode(service::ContextService::read_project_context_file(services.container, project_id, relative_path));
}

Answer write_project_context_file_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  const auto content = MQ_ARG(call.args.text("content"));
  // The hash of the copy the editor opened; without it (other callers) the file is replaced
  // whatever it holds.
  const auto expected_hash = MQ_ARG(call.args.optional_text("expectedHash"));
  // The file whose save met another copy on disk: the text is then kept beside it as a conflict
  // copy under this path, never written over a file there.
  const auto copy_of = MQ_ARG(call.args.optional_text("copyOf"));
  // With "copyOf" the two paths change roles: for copyOf "notes.md" and relativePath
  // "notes-copy.md", "notes.md" is the original and the text goes to "notes-copy.md". This test
  // must come before the plain write, which would treat "notes-copy.md" as an ordinary file to
  // replace. The expected hash plays no part in this branch.
  if (copy_of) return encode(keep_copy_and_read_back(services.container, project_id, *copy_of, relative_path, content));
  return encode(write_and_read_back(services.container, project_id, relative_path, content, expected_hash));
}

Answer untrack_context_path_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  // Takes no confirmation, unlike the delete command below it: that check belongs to the command
  // that removes a file from the disk.
  return encode(services.container.untrack_context_path(project_id, relative_path));
}

Answer delete_project_context_file_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  // Read as optional so that a missing value reaches the confirmation check and gets its
  // explanation, instead of being turned away as a missing argument.
  const auto confirmed = MQ_ARG(call.args.optional_boolean("confirmed"));
  const auto expected_hash = MQ_ARG(call.args.optional_text("expectedHash"));
  return encode(delete_confirmed_context_file(services.container, project_id, relative_path, confirmed, expected_hash));
}

Answer copy_context_resource_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  // The source path and the content are both optional and are forwarded unchanged. Which of them
  // is used, and what happens with both or neither, is for the container to decide.
  const auto source_relative_path = MQ_ARG(call.args.optional_text("sourceRelativePath"));
  const auto destination_relative_path = MQ_ARG(call.args.text("destinationRelativePath"));
  const auto content = MQ_ARG(call.args.optional_text("content"));
  // The mode has no default: a call must say how a collision at the destination is to be treated.
  const auto mode = MQ_ARG(call.args.value<model::CopyMode>("mode", model::read_copy_mode));
  // The destination's text a collision showed, for an overwrite after it.
  const auto existing_hash = MQ_ARG(call.args.optional_text("existingHash"));
  return encode(services.container.copy_context_resource(project_id, source_relative_path, destination_relative_path,
                                                         content, mode, existing_hash));
}

Answer copy_context_folder_command(CommandServices& services, const CommandCall& call) {
  const auto source_project_id = MQ_ARG(call.args.text("sourceProjectId"));
  const auto source_folder = MQ_ARG(call.args.text("sourceFolderRelativePath"));
  // The target can be named by project id, by path or not at all as far as this handler is
  // concerned; it checks no combination and leaves the choice to the container.
  const auto target_project_id = MQ_ARG(call.args.optional_text("targetProjectId"));
  const auto target_project_path = MQ_ARG(call.args.optional_text("targetProjectPath"));
  const auto target_folder = MQ_ARG(call.args.optional_text("targetFolderRelativePath"));
  // Required, so a caller that forgets it is rejected before anything is copied, rather than
  // having either behaviour chosen for it.
  const auto overwrite = MQ_ARG(call.args.boolean("overwrite"));
  return encode(services.container.copy_context_folder(source_project_id, source_folder, target_project_id,
                                                       target_project_path, target_folder, overwrite));
}

Answer get_agent_context_destinations_command(CommandServices&, const CommandCall& call) {
  // Required, but the destinations are the same for every project.
  (void)MQ_ARG(call.args.text("projectId"));
  return encode(CoreServiceContainer::get_agent_context_destinations());
}

Answer get_context_insight_command(CommandServices&, const CommandCall& call) {
  const auto project_path = MQ_ARG(call.args.text("projectPath"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  // The caller can supply the paths it knows of, because a bare folder has no project behind it.
  // The project variant below takes no such list.
  const auto available_paths = MQ_ARG(call.args.optional_text_list("availablePaths"));
  return encode(CoreServiceContainer::get_context_insight(fs::path(project_path), relative_path, available_paths));
}

Answer get_project_context_insight_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  return encode(services.container.get_project_context_insight(project_id, relative_path));
}

// The watcher and the pending-change queue.

Answer get_watcher_health_command(CommandServices& services, const CommandCall&) {
  return encode(services.container.get_watcher_health());
}

Answer list_pending_changes_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.optional_text("projectId"));
  const auto limit = MQ_ARG(call.args.optional_u32("limit"));
  // A project's list is always whole: the limit bounds only the list of all projects.
  const auto applied_limit = project_id ? std::nullopt : limit;
  return encode(services.container.list_pending_changes(project_id, applied_limit));
}

Answer clear_pending_change_command(CommandServices& services, const CommandCall& call) {
  // This is the id of the queued change itself, not of a project, so one call concerns one entry.
  const auto id = MQ_ARG(call.args.text("id"));
  return encode(services.container.clear_pending_change(id));
}

Answer flush_watcher_events_command(CommandServices& services, const CommandCall&) {
  // Takes no arguments and applies to the watcher as a whole, not to one project.
  return encode(services.container.flush_watcher_events());
}

Answer evaluate_file_change_command(CommandServices& services, const CommandCall& call) {
  const auto project_id = MQ_ARG(call.args.text("projectId"));
  const auto relative_path = MQ_ARG(call.args.text("relativePath"));
  return encode(services.container.evaluate_file_change(project_id, relative_path));
}

}  // namespace

// Pairs each command name with its handler. The names are what callers send, so renaming one here
// breaks them even though everything still compiles, and a handler left out of the list cannot be
// invoked, since the functions above are local to this source.
std::vector<NamedHandler> context_command_handlers() {
  return {
      {"detect_context_presets", detect_context_presets_command},
      {"scan_path_context", scan_path_context_command},
      {"scan_project_context", scan_project_context_command},
      {"validate_context_path", validate_context_path_command},
      {"read_context_file", read_context_file_command},
      {"read_project_context_file", read_project_context_file_command},
      {"write_project_context_file", write_project_context_file_command},
      {"reveal_in_file_manager", reveal_in_file_manager_command},
      {"untrack_context_path", untrack_context_path_command},
      {"delete_project_context_file", delete_project_context_file_command},
      {"copy_context_resource", copy_context_resource_command},
      {"copy_context_folder", copy_context_folder_command},
      {"get_agent_context_destinations", get_agent_context_destinations_command},
      {"get_context_insight", get_context_insight_command},
      {"get_project_context_insight", get_project_context_insight_command},
      {"get_watcher_health", get_watcher_health_command},
      {"list_pending_changes", list_pending_changes_command},
      {"clear_pending_change", clear_pending_change_command},
      {"flush_watcher_events", flush_watcher_events_command},
      {"evaluate_file_change", evaluate_file_change_command},
  };
}

}  // namespace mq::desktop::commands
