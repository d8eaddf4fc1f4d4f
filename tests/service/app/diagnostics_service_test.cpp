#include "core/service/app/diagnostics_service.h"

#include "core/logging/line_writer.h"
#include "core/logging/logger_registry.h"
#include "core/logging/logging.h"
#include "core/model/sync_activity.h"
#include "core/storage/repository/storage_connection_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "support/connection_rows.h"
#include "support/container_fixture.h"
#include "support/fake_environment.h"
#include "support/result_assertions.h"
#include "support/waiting.h"
#include "support/working_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsSources sources() const { return {fixture_.dir().path(), std::chrono::steady_clock::now() - 90s, {}}; }
  CoreServiceContainer& container() { return fixture_.container(); }

  model::DiagnosticsBundle bundle() {
    auto collected = get_diagnostics_bundle(container(), sources());
    EXPECT_TRUE(collected.has_value()) << collected.error().to_debug_text();
    return collected.value_or(model::DiagnosticsBundle{});
  }

  void add_activity(std::string_view summary) {
    auto activity =
        model::SyncActivity::create(std::nullopt, model::SyncActivityStatus::Success, summary, std::nullopt);
    ASSERT_TRUE(activity.has_value());
    ASSERT_OK(container().with_database(
        [&](storage::Database& db) { return storage::SyncActivityRepository::insert(db, *activity); }));
  }

  // The database file and its write-ahead log, as they stand now.
  uint64_t size_on_disk() const {
    fs::path wal = fixture_.database_path();
    wal += "-wal";
    return fs::file_size(fixture_.database_path()) + (fs::exists(wal) ? fs::file_size(wal) : 0);
  }

  testing::ContainerFixture fixture_;
};

TEST_F(DiagnosticsTest, EmptyInstall) {
  fixture_.exec("DELETE FROM devices");
  const auto b = bundle();
  EXPECT_TRUE(b.projects.empty());
  EXPECT_TRUE(b.pending_changes.empty());
  EXPECT_TRUE(b.recent_activities.empty());

  EXPECT_FALSE(b.provider.has_active_connection);
  EXPECT_EQ(b.provider.provider_type, std::nullopt);
  EXPECT_EQ(b.provider.account_name, std::nullopt);
  EXPECT_EQ(b.provider.destination_path, std::nullopt);
  EXPECT_FALSE(b.provider.is_connected);

  EXPECT_EQ(b.system.device_id, "unknown");
  EXPECT_EQ(b.system.app_name, "Marrowquill");
  EXPECT_EQ(b.system.app_version, "0.1.17");
  EXPECT_EQ(b.system.commit_hash, std::nullopt);
  EXPECT_EQ(b.system.os_type, "linux");
  EXPECT_EQ(b.system.os_version, "");
  EXPECT_EQ(b.system.data_dir, fixture_.dir().path().string());
  EXPECT_GE(b.system.uptime_seconds, 90u);
  EXPECT_LT(b.system.uptime_seconds, 3600u);

  EXPECT_TRUE(b.database.is_connected);
  EXPECT_EQ(b.database.db_path, fixture_.database_path().string());
  EXPECT_EQ(b.database.file_size_bytes, size_on_disk());
  EXPECT_TRUE(b.database.integrity_ok);
  EXPECT_EQ(b.database.integrity_message, "ok");
  const std::map<std::string, int64_t> zero{
      {"file_states", 0}, {"pending_queue", 0}, {"projects", 0}, {"sync_activities", 0}, {"tracked_contexts", 0}};
  EXPECT_EQ(b.database.table_counts, zero);
  EXPECT_EQ(b.database.last_backup_path, std::nullopt);
  EXPECT_EQ(b.watcher.state, model::WatcherState::Stopped);
}

// Fault: the size left out the write-ahead log, where rows written since the last checkpoint
// are, and read 4.0 KiB for a database of many rows.
TEST_F(DiagnosticsTest, TheDatabaseSizeCountsTheRowsStillInTheWriteAheadLog) {
  for (int i = 0; i < 50; ++i) add_activity(fmt::format("activity {} {}", i, std::string(200, 'x')));
  fs::path wal = fixture_.database_path();
  wal += "-wal";
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_GT(fs::file_size(wal), 0u);
  const auto size = bundle().database.file_size_bytes;
  EXPECT_EQ(size, size_on_disk());
  EXPECT_GT(size, fs::file_size(fixture_.database_path()));
}

TEST_F(DiagnosticsTest, SchemaVersionIsTheNewestMigrationInBothReports) {
  EXPECT_EQ(bundle().database.schema_version, 8u);
  const auto status = ASSERT_OK(get_database_status(container()));
  EXPECT_TRUE(status.is_connected);
  EXPECT_EQ(status.schema_version, 8u);
  EXPECT_EQ(status.db_path, fixture_.database_path().string());
}

TEST_F(DiagnosticsTest, ThePendingQueueShowsTheHundredNewestButCountsAll) {
  const auto project = fixture_.add_project({.name = "busy"});
  const auto start = util::Timestamp{} + std::chrono::seconds(1'750'000'000);
  for (int i = 0; i < 150; ++i) {
    fixture_.add_pending(project, fmt::format("f{:03}.md", i), model::PendingChangeStatus::Pending,
                         start + std::chrono::seconds(i));
  }
  const auto b = bundle();
  ASSERT_EQ(b.pending_changes.size(), 100u);
  EXPECT_EQ(b.pending_changes.front().relative_path, "f149.md");
  EXPECT_EQ(b.pending_changes.back().relative_path, "f050.md");
  EXPECT_TRUE(std::ranges::is_sorted(b.pending_changes, std::greater{}, &model::PendingChangeView::detected_at));
  EXPECT_EQ(b.pending_changes.front().project_name, "busy");
  ASSERT_EQ(b.projects.size(), 1u);
  EXPECT_EQ(b.projects[0].pending_change_count, 150u);
  EXPECT_EQ(b.database.table_counts.at("pending_queue"), 150);
}

TEST_F(DiagnosticsTest, PendingChangeOfAnUnlistedProjectIsNamedUnknown) {
  const auto listed = fixture_.add_project({.name = "listed"});
  fixture_.add_pending(listed, "a.md", model::PendingChangeStatus::Failed);
  fixture_.exec("PRAGMA foreign_keys = OFF");
  fixture_.add_pending("0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b", "b.md");
  fixture_.exec("PRAGMA foreign_keys = ON");

  const auto b = bundle();
  ASSERT_EQ(b.pending_changes.size(), 2u);
  for (const auto& view : b.pending_changes) {
    SCOPED_TRACE(view.relative_path);
    EXPECT_EQ(view.project_name, view.project_id == listed ? "listed" : "Unknown");
  }
  const auto json = nlohmann::ordered_json(b);
  const auto& first = json["pendingChanges"][0];
  EXPECT_EQ(first["changeType"], "Modify");
}

TEST_F(DiagnosticsTest, ProjectSummaries) {
  const auto now = util::now_utc();
  struct Case {
    const char* name;
    testing::ContainerFixture::ProjectRow row;
    const char* local_path;
    const char* policy;
    bool paused;
  };
  const Case cases[] = {
      {"past pause, stored flag off",
       {.name = "past", .local_path = "/home/u/past", .paused_until = now - 1h, .sync_enabled = false},
       "/home/u/past",
       "Manual",
       false},
      {"future pause, stored flag on",
       {.name = "future",
        .local_path = "/home/u/future",
        .paused_until = now + 1h,
        .sync_enabled = true,
        .sync_policy = model::SyncPolicy::interval(300)},
       "/home/u/future",
       "Interval { seconds: 300 }",
       true},
      {"cloud-only workspace",
       {.canonical_identity = "github.com/acme/cloud", .sync_policy = model::SyncPolicy::immediate()},
       "",
       "Immediate",
       false},
  };
  for (const auto& c : cases) fixture_.add_project(c.row);
  const auto first = fixture_.add_project({.name = "counted"});
  fixture_.add_file_state(first, "AGENTS.md", testing::hash_of('1'), std::nullopt, std::nullopt);
  fixture_.add_pending(first, "AGENTS.md", model::PendingChangeStatus::Processing);
  auto context = ASSERT_OK(model::TrackedContext::create(first, "CLAUDE.md"));
  ASSERT_OK(container().with_database(
      [&](storage::Database& db) { return storage::TrackedContextRepository::insert(db, context); }));

  const auto b = bundle();
  ASSERT_EQ(b.projects.size(), 4u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& summary = b.projects[i];
    EXPECT_EQ(summary.local_path, cases[i].local_path);
    EXPECT_EQ(summary.sync_policy, cases[i].policy);
    EXPECT_EQ(summary.is_paused, cases[i].paused);
    EXPECT_EQ(summary.sync_enabled, !cases[i].paused);
  }
  EXPECT_EQ(b.projects[2].name, "cloud");
  const auto json = nlohmann::ordered_json(b);
  EXPECT_EQ(json["projects"][2]["localPath"], "");  // a text, not null
  EXPECT_EQ(b.projects[3].tracked_context_count, 1u);
  EXPECT_EQ(b.projects[3].file_state_count, 1u);
  EXPECT_EQ(b.projects[3].pending_change_count, 1u);
}

TEST_F(DiagnosticsTest, ActiveConnectionAndRecentActivities) {
  ASSERT_OK(container().with_database([](storage::Database& db) {
    return testing::insert_connection_row(db, "11111111-1111-4111-8111-111111111111", model::ProviderType::Dropbox,
                                          true, "/Apps/marrowquill");
  }));
  for (int i = 0; i < 60; ++i) add_activity(fmt::format("run {}", i));
  const auto b = bundle();
  EXPECT_TRUE(b.provider.has_active_connection);
  EXPECT_EQ(b.provider.provider_type, std::optional<std::string>("dropbox"));
  EXPECT_EQ(b.provider.destination_path, std::optional<std::string>("/Apps/marrowquill"));
  EXPECT_EQ(b.provider.account_name, std::optional<std::string>("account"));
  EXPECT_TRUE(b.provider.is_connected);
  EXPECT_EQ(b.recent_activities.size(), 50u);
  EXPECT_EQ(b.database.table_counts.at("sync_activities"), 60);
}

// Fault: an older local-folder row's stored "Apple iCloud Drive" reached the export as its account.
TEST_F(DiagnosticsTest, ALocalFolderIsNamedSoWhateverItsRowStored) {
  model::StorageConnection folder;
  folder.id = "22222222-2222-4222-8222-222222222222";
  folder.provider_type = model::ProviderType::ICloudDrive;
  folder.account_name = "Apple iCloud Drive";
  folder.destination_path = "/mnt/share/store";
  folder.is_active = true;
  folder.created_at = folder.updated_at = util::now_utc();
  ASSERT_OK(container().with_database(
      [&](storage::Database& db) { return storage::StorageConnectionRepository::save(db, folder); }));
  const auto b = bundle();
  EXPECT_EQ(b.provider.provider_type, std::optional<std::string>("icloud_drive"));
  EXPECT_EQ(b.provider.account_name, std::optional<std::string>("Local folder"));
  EXPECT_EQ(b.provider.destination_path, std::optional<std::string>("/mnt/share/store"));
  // The row itself is left as it was.
  const auto stored = ASSERT_OK(container().with_database(
      [&](storage::Database& db) { return storage::StorageConnectionRepository::find_by_id(db, folder.id); }));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->account_name, std::optional<std::string>("Apple iCloud Drive"));
}

TEST_F(DiagnosticsTest, WatcherHealthIsPassedOnOrStoppedWhenItFails) {
  auto from_watcher = sources();
  model::WatcherHealth active;
  active.state = model::WatcherState::Active;
  active.watched_projects_count = 3;
  active.pending_queue_count = 2;
  from_watcher.watcher_health = [&] { return Result<model::WatcherHealth>(active); };
  EXPECT_EQ(ASSERT_OK(get_diagnostics_bundle(container(), from_watcher)).watcher.watched_projects_count, 3u);

  // A poisoned watcher lock: the bundle still comes, with the stopped health.
  auto poisoned = sources();
  poisoned.watcher_health = [] {
    return Result<model::WatcherHealth>(std::unexpected(AppError::internal("Failed to acquire watcher lock")));
  };
  const auto b = ASSERT_OK(get_diagnostics_bundle(container(), poisoned));
  EXPECT_EQ(b.watcher.state, model::WatcherState::Stopped);
  EXPECT_EQ(b.watcher.watched_projects_count, 0u);
  EXPECT_EQ(b.watcher.last_event_at, std::nullopt);
  EXPECT_EQ(b.watcher.last_error, std::nullopt);
  EXPECT_EQ(b.watcher.pending_queue_count, 0u);
}

TEST_F(DiagnosticsTest, SectionMethodsReturnTheirSectionOfOneCollection) {
  fixture_.add_project({.name = "one"});
  EXPECT_EQ(ASSERT_OK(get_system_diagnostics(container(), sources())).app_name, "Marrowquill");
  EXPECT_EQ(ASSERT_OK(check_database_integrity(container(), sources())).table_counts.at("projects"), 1);
  EXPECT_FALSE(ASSERT_OK(get_provider_diagnostics(container(), sources())).has_active_connection);
}

TEST_F(DiagnosticsTest, PoisonedDatabaseLockFailsEveryOperation) {
  fixture_.poison_database_lock();
  const std::string message = "Failed to acquire database lock";
  EXPECT_ERROR(get_diagnostics_bundle(container(), sources()), ErrorCode::InternalError, message);
  EXPECT_ERROR(get_system_diagnostics(container(), sources()), ErrorCode::InternalError, message);
  EXPECT_ERROR(check_database_integrity(container(), sources()), ErrorCode::InternalError, message);
  EXPECT_ERROR(get_provider_diagnostics(container(), sources()), ErrorCode::InternalError, message);
  EXPECT_ERROR(export_diagnostics_json(container(), sources()), ErrorCode::InternalError, message);
  EXPECT_ERROR(get_database_status(container()), ErrorCode::InternalError, message);
  EXPECT_ERROR(create_database_backup(container(), std::nullopt), ErrorCode::InternalError, message);
}

class DiscardedConsole final : public logging::LineWriter {
 public:
  logging::WriteStatus write(std::string_view) override { return logging::WriteStatus::Written; }
};

TEST_F(DiagnosticsTest, ExportIsIndentedInKeyOrderAndItsLogLinesAreSanitised) {
  logging::LoggerRegistry registry;
  logging::LoggingOptions options;
  options.environment = testing::fake_environment({});
  options.console = std::make_shared<DiscardedConsole>();
  auto guard = ASSERT_OK(logging::init_logging(fixture_.dir().path() / "logs", registry, std::move(options)));
  const std::string token = "ghp_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";
  registry.logger("marrowquill_core::service::diagnostics_test").info("export marker with token {}", token);

  fixture_.add_project({.name = "exported"});
  const std::string text = ASSERT_OK(export_diagnostics_json(container(), sources()));
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_NE(text.find("\n  \"system\": {\n    \"appName\": \"Marrowquill\""), std::string::npos);

  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  const std::vector<std::string> order{"generatedAt", "system",         "database",         "watcher",      "provider",
                                       "projects",    "pendingChanges", "recentActivities", "sanitizedLogs"};
  EXPECT_EQ(keys, order);
  const auto& logs = json["sanitizedLogs"];
  ASSERT_TRUE(logs.is_array());
  EXPECT_LE(logs.size(), 50u);
  const auto marker = std::ranges::find_if(logs, [](const auto& line) {
    return line.template get<std::string>().find("export marker") != std::string::npos;
  });
  ASSERT_NE(marker, logs.end());
  EXPECT_NE(marker->template get<std::string>().find("[REDACTED]"), std::string::npos);
  EXPECT_EQ(json["projects"][0]["name"], "exported");
}

// Overwrites one page in the middle of a database file, where the bulk rows lie.
void corrupt_middle_page(const fs::path& file) {
  const auto size = fs::file_size(file);
  constexpr std::uintmax_t kPage = 4096;
  const std::uintmax_t page = (size / kPage) * 2 / 3;
  ASSERT_GT(page, 2u);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(page * kPage));
  const std::string garbage(kPage, '\xA5');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST_F(DiagnosticsTest, IntegrityCheckReportsADamagedCopy) {
  // Bulk in a table the bundle does not list, so only the check itself meets the damage.
  fixture_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "INSERT INTO app_metadata (key, value) SELECT 'bulk-' || i, printf('%.900c', 'x') FROM n");
  const fs::path copy = fixture_.dir().path() / "copy" / "damaged.db";
  fs::create_directories(copy.parent_path());  // a backup never makes its folder
  ASSERT_OK(create_database_backup(container(), copy.string()));
  corrupt_middle_page(copy);

  auto damaged = ASSERT_OK(CoreServiceContainer::create({copy, "dddddddd-dddd-4ddd-8ddd-dddddddddddd"}));
  const auto report = ASSERT_OK(check_database_integrity(damaged, sources()));
  EXPECT_FALSE(report.integrity_ok);
  EXPECT_NE(report.integrity_message, "ok");
  EXPECT_FALSE(report.integrity_message.empty());
  EXPECT_EQ(report.integrity_message.find('\n'), std::string::npos);
  // The problem itself, not the banner SQLite puts before it.
  EXPECT_FALSE(report.integrity_message.starts_with("***")) << report.integrity_message;

  // The live database is untouched and still checks out.
  EXPECT_TRUE(ASSERT_OK(check_database_integrity(container(), sources())).integrity_ok);
}

// Leaves the table's rows in place and its index without them: the index is built as a partial
// index that matches no row, then its definition is rewritten to cover every row.
void drop_index_entries(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  int defensive = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, &defensive);
  char* error = nullptr;
  const int status = sqlite3_exec(db,
                                  "CREATE TABLE probe (a INTEGER);"
                                  "INSERT INTO probe VALUES (1), (2), (3);"
                                  "CREATE INDEX probe_a ON probe (a) WHERE a < 0;"
                                  "PRAGMA writable_schema = ON;"
                                  "UPDATE sqlite_schema SET sql = 'CREATE INDEX probe_a ON probe (a)' "
                                  "WHERE name = 'probe_a';"
                                  "PRAGMA writable_schema = OFF;",
                                  nullptr, nullptr, &error);
  EXPECT_EQ(status, SQLITE_OK) << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(DiagnosticsTest, IntegrityCheckComparesEveryIndexWithItsTable) {
  const fs::path copy = fixture_.dir().path() / "copy" / "index-short.db";
  fs::create_directories(copy.parent_path());
  ASSERT_OK(create_database_backup(container(), copy.string()));
  drop_index_entries(copy);

  auto damaged = ASSERT_OK(CoreServiceContainer::create({copy, "dddddddd-dddd-4ddd-8ddd-dddddddddddd"}));
  const auto report = ASSERT_OK(check_database_integrity(damaged, sources()));
  EXPECT_FALSE(report.integrity_ok);
  EXPECT_NE(report.integrity_message.find("probe_a"), std::string::npos) << report.integrity_message;
  // The bundle's database section tells the same.
  auto bundled = ASSERT_OK(get_diagnostics_bundle(damaged, sources()));
  EXPECT_FALSE(bundled.database.integrity_ok);
}

TEST(DefaultBackupPathTest, ReplacesTheExtensionWithTheUtcStamp) {
  const auto at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 14h + 3min + 9s + 750ms;
  EXPECT_EQ(default_backup_path("/data/marrowquill.db", at), fs::path("/data/marrowquill.bak.20250307_140309"));
}

int64_t activity_count(const fs::path& file) {
  auto db = storage::Database::open_connection(file);
  if (!db) return -1;
  return db->count_sync_activities().value_or(-1);
}

TEST_F(DiagnosticsTest, DefaultBackupIsAReadableCopyBesideTheDatabase) {
  add_activity("before the backup");
  const std::string first = ASSERT_OK(create_database_backup(container(), std::nullopt));
  const std::string name = fs::path(first).filename().string();
  const std::string prefix = "marrowquill.bak.";
  ASSERT_EQ(name.size(), prefix.size() + 15) << name;
  EXPECT_TRUE(name.starts_with(prefix)) << name;
  const std::string stamp = name.substr(prefix.size());
  EXPECT_EQ(stamp[8], '_') << name;
  EXPECT_EQ(std::ranges::count_if(stamp, [](char ch) { return ch >= '0' && ch <= '9'; }), 14) << name;
  EXPECT_EQ(fs::path(first).parent_path(), fixture_.dir().path());
  EXPECT_EQ(activity_count(first), 1);
  // Backing up writes nothing into the database.
  EXPECT_EQ(bundle().database.last_backup_path, std::nullopt);
  EXPECT_EQ(bundle().database.table_counts.at("sync_activities"), 1);

  // A second backup to the same path never replaces the first: it takes a new name beside it.
  add_activity("after the first backup");
  const std::string second = ASSERT_OK(create_database_backup(container(), first));
  EXPECT_EQ(fs::path(second), fs::path(first).parent_path() / ("marrowquill.bak (1)." + stamp));
  EXPECT_EQ(activity_count(first), 1);
  EXPECT_EQ(activity_count(second), 2);
}

// A destination the page names can never replace a file or land where the user does not look:
// an existing file keeps its bytes and the copy takes a new name beside it, a folder takes the
// copy under the usual name, and a hidden folder (settings, keys) is refused.
TEST_F(DiagnosticsTest, ABackupNeverReplacesAFileAndStaysOutOfHiddenFolders) {
  const fs::path home = fixture_.dir().path() / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Documents");
  fixture_.dir().write("home/bashrc", "export PATH=/usr/bin");
  fixture_.dir().write("home/.config/settings.db", "settings");
  fs::create_directory_symlink(home / ".config", home / "Linked");

  const std::string beside = ASSERT_OK(create_database_backup(container(), (home / "bashrc").string()));
  EXPECT_EQ(fs::path(beside), home / "bashrc (1)");
  EXPECT_EQ(fixture_.dir().read("home/bashrc"), "export PATH=/usr/bin");
  EXPECT_EQ(activity_count(beside), 0);

  const std::string into_folder = ASSERT_OK(create_database_backup(container(), (home / "Documents").string()));
  EXPECT_EQ(fs::path(into_folder).parent_path(), home / "Documents");
  EXPECT_TRUE(fs::path(into_folder).filename().string().starts_with("marrowquill.bak.")) << into_folder;

  for (const fs::path& hidden : {home / ".config" / "settings.db", home / ".config", home / ".ssh" / "id_ed25519",
                                 home / "Linked" / "settings.db"}) {
    SCOPED_TRACE(hidden.string());
    EXPECT_ERROR(create_database_backup(container(), hidden.string()), ErrorCode::ValidationError,
                 "Backup destination must be in a folder you can see, not in a hidden one: '" + hidden.string() + "'");
  }
  EXPECT_EQ(fixture_.dir().read("home/.config/settings.db"), "settings");
  EXPECT_EQ(std::distance(fs::directory_iterator(home / ".config"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(home / ".ssh"));
}

TEST_F(DiagnosticsTest, BackupRefusesTheLiveDatabaseAndItsJournalsThroughLinks) {
  const fs::path live = fixture_.database_path();
  const fs::path folder_link = fixture_.dir().path() / "linked-folder";
  fs::create_directory_symlink(fixture_.dir().path(), folder_link);
  const fs::path file_link = fixture_.dir().path() / "link.db";
  fs::create_symlink(live, file_link);
  const fs::path hard_link = fixture_.dir().path() / "hard.db";
  fs::create_hard_link(live, hard_link);
  add_activity("must survive");
  const auto size_before = fs::file_size(live);

  const std::pair<const char*, fs::path> cases[] = {
      {"the database itself", live},
      {"its write-ahead log", fs::path(live.string() + "-wal")},
      {"its shared-memory file", fs::path(live.string() + "-shm")},
      {"its rollback journal", fs::path(live.string() + "-journal")},
      {"a link to it", file_link},
      {"through a linked folder", folder_link / "marrowquill.db"},
      {"a dotted path to it", fixture_.dir().path() / "copy" / ".." / "marrowquill.db"},
      {"a hard link to it", hard_link},
  };
  for (const auto& [name, destination] : cases) {
    SCOPED_TRACE(name);
    EXPECT_ERROR_CODE(create_database_backup(container(), destination.string()), ErrorCode::ValidationError);
  }
  EXPECT_EQ(fs::file_size(live), size_before);
  EXPECT_EQ(bundle().database.table_counts.at("sync_activities"), 1);
  EXPECT_TRUE(bundle().database.integrity_ok);
  for (const auto& entry : fs::directory_iterator(fixture_.dir().path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(DiagnosticsTest, ARelativeBackupDestinationIsRefusedAndNothingLandsInTheWorkingFolder) {
  const fs::path working = fixture_.dir().path() / "working";
  fs::create_directories(working);
  testing::WorkingFolder in_working(working);
  for (const char* destination : {"backup.db", "./copies/backup.db", "../backup.db"}) {
    SCOPED_TRACE(destination);
    EXPECT_ERROR(create_database_backup(container(), std::string(destination)), ErrorCode::ValidationError,
                 fmt::format("Backup destination must be an absolute path: '{}'", destination));
  }
  EXPECT_TRUE(fs::is_empty(working));
  EXPECT_FALSE(fs::exists(fixture_.dir().path() / "backup.db"));
}

TEST_F(DiagnosticsTest, AFailedBackupIsAnIoErrorAndKeepsTheEarlierCopy) {
  const fs::path blocker = fixture_.dir().write("not-a-folder", "x");
  auto failed = create_database_backup(container(), (blocker / "backup.db").string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, ErrorCode::IoError);
  EXPECT_TRUE(failed.error().message.starts_with("Failed to create database backup: ")) << failed.error().message;
  EXPECT_EQ(failed.error().details, std::nullopt);

  // A destination that is a folder is never replaced: the copy goes into it, beside what it holds.
  const fs::path folder = fixture_.dir().path() / "occupied";
  fs::create_directory(folder);
  fixture_.dir().write("occupied/keep.txt", "kept");
  const std::string copy = ASSERT_OK(create_database_backup(container(), folder.string()));
  EXPECT_EQ(fs::path(copy).parent_path(), folder);
  EXPECT_EQ(fixture_.dir().read("occupied/keep.txt"), "kept");
}

TEST_F(DiagnosticsTest, BackupTakenWhileAnotherThreadWritesIsConsistent) {
  constexpr int kBatch = 10;
  std::atomic<bool> stop{false};
  std::atomic<int> batches{0};
  std::thread writer([&] {
    while (!stop.load()) {
      auto written = container().with_database([&](storage::Database& db) -> VoidResult {
        MQ_TRY_VOID(db.execute_batch("BEGIN"));
        for (int i = 0; i < kBatch; ++i) {
          auto activity = MQ_TRY(
              model::SyncActivity::create(std::nullopt, model::SyncActivityStatus::Success, "batch", std::nullopt));
          MQ_TRY_VOID(storage::SyncActivityRepository::insert(db, activity));
        }
        return db.execute_batch("COMMIT");
      });
      if (!written) return;
      batches.fetch_add(1);
    }
  });
  // Every backup starts once the writer has committed another batch since the last one, so
  // each copy is taken among writes.
  std::vector<fs::path> copies;
  ::testing::AssertionResult writing =
      testing::wait_until([&] { return batches.load() >= 2; }, "the writer's first batches");
  fs::create_directories(fixture_.dir().path() / "backups");
  for (int i = 0; writing && i < 5; ++i) {
    const fs::path copy = fixture_.dir().path() / "backups" / fmt::format("copy-{}.db", i);
    const int committed = batches.load();
    auto written = create_database_backup(container(), copy.string());
    EXPECT_TRUE(written.has_value()) << written.error().to_debug_text();
    copies.push_back(copy);
    writing = testing::wait_until([&] { return batches.load() > committed; }, "the writer's next batch");
  }
  stop.store(true);
  writer.join();
  ASSERT_TRUE(writing);

  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.filename().string());
    const int64_t count = activity_count(copy);
    EXPECT_GT(count, 0);
    EXPECT_EQ(count % kBatch, 0);  // never half a transaction
    auto db = ASSERT_OK(storage::Database::open_connection(copy));
    auto check = ASSERT_OK(db.prepare("PRAGMA quick_check"));
    const bool has_row = ASSERT_OK(check.step());
    ASSERT_TRUE(has_row);
    EXPECT_EQ(check.text(0).value_or(""), "ok");
  }
}

}  // namespace
}  // namespace mq::service
