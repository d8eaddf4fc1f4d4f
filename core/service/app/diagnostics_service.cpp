#include "core/service/app/diagnostics_service.h"
#include "core/domain/project_root.h"

#include "core/logging/recent_log_buffer.h"
#include "core/storage/repository/device_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/unicode.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>

namespace mq::service {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRecentActivities = 50;
constexpr std::size_t kRecentLogLines = 50;

// Paths are shown as text; bytes that are not UTF-8 must not break the JSON.
using util::path_text;

std::string database_path_text(const storage::Database& db) {
  return db.path() ? path_text(*db.path()) : std::string();
}

model::WatcherHealth stopped_watcher() {
  return model::WatcherHealth{};
}

model::WatcherHealth watcher_health_or_stopped(const DiagnosticsSources& sources) {
  if (!sources.watcher_health) return stopped_watcher();
  auto health = sources.watcher_health();
  return health ? *std::move(health) : stopped_watcher();
}

Result<model::ProjectSummary> project_summary(storage::Database& db, const model::Project& project) {
  const auto contexts = MQ_TRY(storage::TrackedContextRepository::list_for_project(db, project.id));
  const auto states = MQ_TRY(storage::FileStateRepository::list_for_project(db, project.id));
  const auto pending = MQ_TRY(storage::PendingQueueRepository::list_for_project(db, project.id));
  const bool paused = project.paused_until.has_value() && *project.paused_until > util::now_utc();
  model::ProjectSummary summary;
  summary.id = project.id;
  summary.name = project.display_name();
  summary.canonical_identity = project.canonical_identity;
  summary.local_path = project.local_path.value_or("");
  summary.sync_policy = project.sync_policy.summary_text();
  // What counts for the user is whether syncing runs now, not the stored flag.
  summary.sync_enabled = !paused;
  summary.is_paused = paused;
  summary.tracked_context_count = contexts.size();
  summary.file_state_count = states.size();
  summary.pending_change_count = pending.size();
  return summary;
}

std::vector<model::PendingChangeView> pending_views(const std::vector<model::PendingChange>& changes,
                                                    const std::vector<model::Project>& projects) {
  std::vector<model::PendingChangeView> views;
  views.reserve(changes.size());
  for (const auto& change : changes) {
    const auto project = std::ranges::find(projects, change.project_id, &model::Project::id);
    views.push_back(
        model::PendingChangeView::of(change, project == projects.end() ? "Unknown" : project->display_name()));
  }
  return views;
}

model::ProviderDiagnostics provider_diagnostics(const std::vector<model::StorageConnection>& active) {
  model::ProviderDiagnostics provider;
  provider.has_active_connection = !active.empty();
  if (active.empty()) return provider;
  const auto& connection = active.front();
  provider.provider_type = std::string(model::to_string(connection.provider_type));
  provider.account_name = connection.shown_account_name();
  provider.destination_path = connection.destination_path;
  provider.is_connected = connection.is_active;
  return provider;
}

// What the database takes on disk: the main file and its write-ahead log, which holds the
// latest writes until a checkpoint moves them into the main file (the main file alone reads a
// few KiB for a database whose rows all sit in the log). The log's index (-shm) holds no rows.
uint64_t database_size(const storage::Database& db) {
  if (!db.path()) return 0;
  std::error_code error;
  const auto main = fs::file_size(*db.path(), error);
  if (error) return 0;
  fs::path wal = *db.path();
  wal += "-wal";
  const auto log = fs::file_size(wal, error);
  return main + (error ? 0 : log);
}

std::map<std::string, std::int64_t> table_counts(storage::Database& db) {
  std::map<std::string, std::int64_t> counts;
  const auto put = [&](std::string_view key, Result<std::int64_t> count) {
    if (count) counts.emplace(key, *count);
  };
  put("projects", db.count_projects());
  put("tracked_contexts", db.count_tracked_contexts());
  put("file_states", db.count_file_states());
  put("pending_queue", db.count_pending_queue());
  put("sync_activities", db.count_sync_activities());
  return counts;
}

// SQLite's report opens with a banner naming the schema before the first real problem.
std::string first_problem_line(std::string_view report) {
  std::string_view rest = report;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && !line.starts_with("*** in database")) return std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(report);
}

struct IntegrityReport {
  bool ok = false;
  std::string message;
};

// How thoroughly the file is checked. Quick is one page-level pass with no index
// cross-checks; Full also compares every index with its table, which is what a user asking
// "is my database sound?" needs (an index missing rows of its table passes the quick pass).
enum class IntegrityDepth { Quick, Full };

// The bundle runs the full check too: on 10,000 file states it costs a few milliseconds.
constexpr IntegrityDepth kBundleIntegrityDepth = IntegrityDepth::Full;

// A database SQLite cannot even read counts as damaged.
IntegrityReport check_integrity(storage::Database& db, IntegrityDepth depth) {
  const std::string_view pragma = depth == IntegrityDepth::Full ? "integrity_check" : "quick_check";
  auto run = [&]() -> Result<std::string> {
    auto statement = MQ_TRY(db.prepare(fmt::format("PRAGMA {}(1)", pragma)));
    if (!MQ_TRY(statement.step())) return fmt::format("{} returned no result", pragma);
    return statement.text(0);
  };
  auto report = run();
  if (!report) return {false, report.error().details.value_or(report.error().message)};
  if (*report == "ok") return {true, "ok"};
  return {false, first_problem_line(*report)};
}

model::DatabaseDiagnostics database_diagnostics(storage::Database& db, IntegrityDepth depth) {
  model::DatabaseDiagnostics diagnostics;
  diagnostics.is_connected = true;
  diagnostics.db_path = database_path_text(db);
  diagnostics.file_size_bytes = database_size(db);
  diagnostics.table_counts = table_counts(db);
  diagnostics.schema_version = db.schema_version().value_or(0);
  const auto integrity = check_integrity(db, depth);
  diagnostics.integrity_ok = integrity.ok;
  diagnostics.integrity_message = integrity.message;
  return diagnostics;
}

std::string device_id(storage::Database& db) {
  auto devices = storage::DeviceRepository::list_all(db);
  if (!devices || devices->empty()) return "unknown";
  return devices->front().id;
}

model::SystemInfo system_info(storage::Database& db, const DiagnosticsSources& sources) {
  model::SystemInfo info;
  info.app_name = "Marrowquill";
  info.app_version = "0.1.17";
  info.os_type = "linux";
  info.platform_arch = "x86_64";
  info.device_id = device_id(db);
  info.data_dir = path_text(sources.data_dir);
  const auto elapsed = std::chrono::steady_clock::now() - sources.started_at;
  info.uptime_seconds = static_cast<uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0));
  return info;
}

Result<model::DiagnosticsBundle> bundle(CoreServiceContainer& container, const DiagnosticsSources& sources) {
  // Health first: it takes the database and watcher locks itself, which must not nest inside
  // the collection's hold of the database lock.
  return collect_diagnostics(container, sources, watcher_health_or_stopped(sources));
}

// Compared after resolving links, so a link to the live file (or a folder link above it) is
// caught as well as the plain path.
bool is_same_file(const fs::path& candidate, const fs::path& live) {
  std::error_code error;
  const fs::path resolved_candidate = fs::weakly_canonical(candidate, error);
  if (error) return false;
  const fs::path resolved_live = fs::weakly_canonical(live, error);
  if (!error && resolved_candidate == resolved_live) return true;
  // Hard links share the file but not the name.
  return fs::exists(candidate, error) && fs::exists(live, error) && fs::equivalent(candidate, live, error);
}

// A hidden folder (one whose name starts with a dot, or one inside such a folder) holds what
// the user does not look at: settings, keys, the application's own data.
bool lies_in_hidden_folder(const fs::path& folder) {
  return std::ranges::any_of(folder, [](const fs::path& part) {
    const std::string name = part.string();
    return name.size() > 1 && name.front() == '.' && name != "..";
  });
}

// Where a destination the page named takes the copy: a folder gets the copy under the usual
// name; anything else is the file's own path. Either way the copy lands in a folder the user
// can see, so it is found again and cannot take the place of a file in a settings folder.
Result<fs::path> page_backup_target(const std::string& destination, const fs::path& default_path) {
  std::error_code error;
  fs::path target = destination;
  if (fs::is_directory(target, error)) target /= default_path.filename();
  // Resolved, so that a link to a hidden folder counts as that folder.
  const fs::path folder = fs::weakly_canonical(target, error).parent_path();
  if (!error && lies_in_hidden_folder(folder)) {
    return fail(AppError::validation(
        fmt::format("Backup destination must be in a folder you can see, not in a hidden one: '{}'", destination)));
  }
  return target;
}

VoidResult check_backup_destination(const fs::path& destination, const storage::Database& db) {
  if (!db.path()) return {};
  const fs::path& live = *db.path();
  // The rollback journal too: the connection may be switched out of write-ahead mode.
  for (const fs::path& file : {live, fs::path(live.native() + "-wal"), fs::path(live.native() + "-shm"),
                               fs::path(live.native() + "-journal")}) {
    if (is_same_file(destination, file)) {
      return fail(AppError::validation("Backup destination cannot be the live database or its journal files"));
    }
  }
  return {};
}

}  // namespace

Result<model::DiagnosticsBundle> collect_diagnostics_locked(storage::Database& db, const DiagnosticsSources& sources,
                                                            model::WatcherHealth watcher) {
  model::DiagnosticsBundle bundle;
  bundle.watcher = std::move(watcher);
  const auto projects = MQ_TRY(storage::ProjectRepository::list_all(db));
  for (const auto& project : projects) bundle.projects.push_back(MQ_TRY(project_summary(db, project)));
  bundle.pending_changes =
      pending_views(MQ_TRY(storage::PendingQueueRepository::list_recent(db, std::nullopt)), projects);
  bundle.provider = provider_diagnostics(MQ_TRY(storage::StorageConnectionRepository::find_active(db)));
  bundle.database = database_diagnostics(db, kBundleIntegrityDepth);
  bundle.system = system_info(db, sources);
  bundle.recent_activities = MQ_TRY(storage::SyncActivityRepository::list_recent(db, kRecentActivities));
  // The ring's lock is a leaf lock, so taking it under the database lock cannot invert.
  bundle.sanitized_logs = logging::recent_log_lines(kRecentLogLines);
  bundle.generated_at = util::now_utc();
  return bundle;
}

Result<model::DiagnosticsBundle> collect_diagnostics(CoreServiceContainer& container, const DiagnosticsSources& sources,
                                                     model::WatcherHealth watcher) {
  return container.with_database(
      [&](storage::Database& db) { return collect_diagnostics_locked(db, sources, std::move(watcher)); });
}

Result<model::DiagnosticsBundle> get_diagnostics_bundle(CoreServiceContainer& container,
                                                        const DiagnosticsSources& sources) {
  return bundle(container, sources);
}

Result<model::SystemInfo> get_system_diagnostics(CoreServiceContainer& container, const DiagnosticsSources& sources) {
  return MQ_TRY(bundle(container, sources)).system;
}

Result<model::DatabaseDiagnostics> check_database_integrity(CoreServiceContainer& container,
                                                            const DiagnosticsSources& /*sources*/) {
  return container.with_database([](storage::Database& db) -> Result<model::DatabaseDiagnostics> {
    return database_diagnostics(db, IntegrityDepth::Full);
  });
}

Result<model::ProviderDiagnostics> get_provider_diagnostics(CoreServiceContainer& container,
                                                            const DiagnosticsSources& sources) {
  return MQ_TRY(bundle(container, sources)).provider;
}

Result<std::string> export_diagnostics_json(CoreServiceContainer& container, const DiagnosticsSources& sources) {
  const auto collected = MQ_TRY(bundle(container, sources));
  try {
    return model::to_pretty_text(collected);
  } catch (const std::exception& error) {
    return fail(AppError::internal(fmt::format("Failed to serialize diagnostics: {}", error.what())));
  }
}

Result<model::DatabaseStatus> get_database_status(CoreServiceContainer& container) {
  return container.with_database([](storage::Database& db) -> Result<model::DatabaseStatus> {
    return model::DatabaseStatus{true, db.schema_version().value_or(0), database_path_text(db)};
  });
}

fs::path default_backup_path(const fs::path& database_path, util::Timestamp now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return fs::path(database_path).replace_extension(fmt::format("bak.{:%Y%m%d_%H%M%S}", seconds));
}

Result<std::string> create_database_backup(CoreServiceContainer& container,
                                           const std::optional<std::string>& destination) {
  return container.with_database([&](storage::Database& db) -> Result<std::string> {
    if (!db.path()) return fail(AppError::validation("An in-memory database cannot be backed up"));
    // A page-given destination is taken as it stands, never against the process's working folder.
    if (destination) MQ_TRY_VOID(domain::require_absolute_path(*destination, "Backup destination"));
    const fs::path default_path = default_backup_path(*db.path(), util::now_utc());
    const fs::path target = destination ? MQ_TRY(page_backup_target(*destination, default_path)) : default_path;
    MQ_TRY_VOID(check_backup_destination(target, db));
    // A folder is never made for the copy: a mistyped destination fails and leaves nothing
    // behind, instead of a tree of folders the user did not ask for.
    std::error_code no_folder;
    if (const fs::path folder = target.parent_path(); !folder.empty() && !fs::is_directory(folder, no_folder)) {
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to create database backup: the folder '{}' does not exist", path_text(folder)));
    }
    auto written = db.backup_to(target);
    if (!written) {
      return fail(ErrorCode::IoError, fmt::format("Failed to create database backup: {}", written.error().message));
    }
    return path_text(*written);
  });
}

Result<std::uint64_t> flush_on_exit(CoreServiceContainer& container, std::chrono::milliseconds limit) {
  // A limit too large to add to the clock means no limit.
  const auto now = std::chrono::steady_clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  const auto deadline = limit >= room ? std::chrono::steady_clock::time_point::max() : now + limit;
  auto written = MQ_TRY(container.flush_watcher_events_until(deadline));
  return static_cast<std::uint64_t>(written.size());
}

}  // namespace mq::service
