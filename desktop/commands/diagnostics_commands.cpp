/*
 * Answers the diagnostics, backup and rebuild commands by handing the container to free functions
 * of the core or, for pending changes, calling it directly. The bundle sections share one
 * template, which gathers their extra sources anew for each call, so a report reflects the state
 * at the time it was asked for.
 */
#include "desktop/commands/diagnostics_commands.h"

#include "core/service/app/diagnostics_service.h"
#include "core/service/review/manifest_rebuild.h"

namespace mq::desktop::commands {
namespace {

// What the diagnostics read beside the database, all of it from the container.
service::DiagnosticsSources diagnostics_sources(service::CoreServiceContainer& container) {
  service::DiagnosticsSources sources;
  sources.data_dir = container.config().data_dir;
  sources.started_at = container.started_at();
  // Kept as a function so the watcher is asked only when a report wants its health. It holds the
  // container by reference, so the sources must not outlive the container; here they last for one
  // call.
  sources.watcher_health = [&container] { return container.get_watcher_health(); };
  return sources;
}

// A section of the diagnostics bundle, or the whole of it (export_diagnostics_json: already
// written as indented text, answered as one JSON string).
template <auto Collect>
Answer from_diagnostics(CommandServices& services, const CommandCall&) {
  // `Collect` is fixed at compile time, so each section gets its own handler with the plain
  // signature the table needs.
  return encode(Collect(services.container, diagnostics_sources(services.container)));
}

Answer get_database_status(CommandServices& services, const CommandCall&) {
  // The `service::` prefix matters: without it the name would mean this handler, not the core's
  // function.
  return encode(service::get_database_status(services.container));
}

Answer create_database_backup(CommandServices& services, const CommandCall& call) {
  const auto destination = MQ_ARG(call.args.optional_text("destinationPath"));
  return encode(service::create_database_backup(services.container, destination));
}

Answer list_all_pending_changes(CommandServices& services, const CommandCall& call) {
  // Covers all projects, so the limit is passed on whenever one is sent.
  const auto limit = MQ_ARG(call.args.optional_u32("limit"));
  return encode(services.container.list_all_pending_changes(limit));
}

Answer rebuild_project_from_cloud_manifest(CommandServices& services, const CommandCall& call) {
  const std::string project_id = MQ_ARG(call.args.text("projectId"));
  return encode(service::rebuild_project_from_cloud_manifest(services.container, project_id));
}

}  // namespace

std::vector<NamedHandler> diagnostics_command_handlers() {
  return {
      {"get_database_status", get_database_status},
      {"get_system_diagnostics", from_diagnostics<service::get_system_diagnostics>},
      {"get_provider_diagnostics", from_diagnostics<service::get_provider_diagnostics>},
      {"check_database_integrity", from_diagnostics<service::check_database_integrity>},
      {"create_database_backup", create_database_backup},
      {"get_diagnostics_bundle", from_diagnostics<service::get_diagnostics_bundle>},
      {"export_diagnostics_json", from_diagnostics<service::export_diagnostics_json>},
      {"list_all_pending_changes", list_all_pending_changes},
      {"rebuild_project_from_cloud_manifest", rebuild_project_from_cloud_manifest},
  };
}

}  // namespace mq::desktop::commands
