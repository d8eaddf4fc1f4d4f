#pragma once

#include "core/model/command_results.h"
#include "core/model/diagnostics.h"
#include "core/model/sync_state.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/storage/db.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mq::service {

// What the diagnostics need beside the database: where the application keeps its data, when
// the container started, and the watcher's health (taken before the database lock, under the
// watcher's own locks). Without a health source, or when it fails, the watcher shows stopped.
struct DiagnosticsSources {
  std::filesystem::path data_dir;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::function<Result<model::WatcherHealth>()> watcher_health;
};

// The whole bundle in one hold of the database lock, so every count and list agree.
[[nodiscard]] Result<model::DiagnosticsBundle> collect_diagnostics(CoreServiceContainer& container,
                                                                   const DiagnosticsSources& sources,
                                                                   model::WatcherHealth watcher);
// The part of the collection that runs on the locked connection (the benchmark measures it as
// the time the lock is held).
[[nodiscard]] Result<model::DiagnosticsBundle> collect_diagnostics_locked(storage::Database& db,
                                                                          const DiagnosticsSources& sources,
                                                                          model::WatcherHealth watcher);

// Each of these builds the whole bundle; a failure anywhere fails them all.
[[nodiscard]] Result<model::DiagnosticsBundle> get_diagnostics_bundle(CoreServiceContainer& container,
                                                                      const DiagnosticsSources& sources);
[[nodiscard]] Result<model::SystemInfo> get_system_diagnostics(CoreServiceContainer& container,
                                                               const DiagnosticsSources& sources);
// Runs SQLite's quick check under the lock: "ok", or the first problem it reports.
[[nodiscard]] Result<model::DatabaseDiagnostics> check_database_integrity(CoreServiceContainer& container,
                                                                          const DiagnosticsSources& sources);
[[nodiscard]] Result<model::ProviderDiagnostics> get_provider_diagnostics(CoreServiceContainer& container,
                                                                          const DiagnosticsSources& sources);
// The bundle as JSON indented by two blanks, in the records' key order. Only the log lines in
// it are sanitised; paths and account names stand as stored.
[[nodiscard]] Result<std::string> export_diagnostics_json(CoreServiceContainer& container,
                                                          const DiagnosticsSources& sources);

[[nodiscard]] Result<model::DatabaseStatus> get_database_status(CoreServiceContainer& container);

// The database path with its extension replaced by "bak." and the UTC time as
// "%Y%m%d_%H%M%S" (marrowquill.db -> marrowquill.bak.20250307_140309).
[[nodiscard]] std::filesystem::path default_backup_path(const std::filesystem::path& database_path,
                                                        util::Timestamp now);

// Writes a consistent copy of the database under its lock and returns the path written. The
// live database and its journal files (links resolved) are refused as destinations.
[[nodiscard]] Result<std::string> create_database_backup(CoreServiceContainer& container,
                                                         const std::optional<std::string>& destination);

// The flush run before the application ends or restarts: writes what the change watcher
// collected into the pending-change queue and gives how many pending changes it wrote; a save
// made before the call is in it, even one the watcher's thread has not read yet. It
// keeps to its time limit: it waits for the locks and evaluates changes only until then, and
// gives what was written by that time; the rest stays collected.
[[nodiscard]] Result<std::uint64_t> flush_on_exit(CoreServiceContainer& container, std::chrono::milliseconds limit);

// The limit quitting, restarting and the tray's Quit give the exit flush.
inline constexpr std::chrono::milliseconds kExitFlushLimit{500};

}  // namespace mq::service
