#include "core/storage/db.h"

#include "core/logging/logger.h"
#include "core/util/numbered_name.h"
#include "core/util/time_format.h"
#include "core/util/unicode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace mq::storage {

namespace fs = std::filesystem;

namespace {

// The page cache holds up to 32 MiB (SQLite's default is 2 MiB): a project's file states are
// read in path order, which visits the table's pages at random, and once the rows outgrow
// the cache every read of them fetches most pages again (the read of 10,000 files, about
// 4 MiB, held the lock some 30 times as long as that of 1,000). Pages are cached as read.
// The first 256 MiB of the file are read through a mapping of it: a process that runs one
// command reads its rows from pages the system holds already instead of copying each into a
// cache of its own first (a fresh process's read of 10,000 file states took a quarter of the
// time). Writes still go through the file; the folder is the app's own, held by one process.
constexpr std::string_view kPragmas =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA cache_size = -32768;"
    "PRAGMA mmap_size = 268435456;";

constexpr int kBusyTimeoutMillis = 5000;
constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

logging::Logger db_log() {
  return logging::logger("marrowquill_core::storage::db");
}

bool metadata_readable(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::exists(status);
}

AppError errno_error() {
  return AppError::from_io_error(std::error_code(errno, std::generic_category()));
}

// An empty, owner-only file with a random name beside the destination. SQLite writes into an
// empty file for VACUUM INTO, so the copy never exists with wider bits.
Result<fs::path> create_temporary_beside(const fs::path& destination) {
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  std::string pattern = (folder / (destination.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = mkstemp(pattern.data());  // O_EXCL, bits 0600
  if (fd < 0) return fail(errno_error());
  close(fd);
  return fs::path(pattern);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Creates a missing database file empty and owner-only before SQLite opens it, so it is never
// readable by others, not even for the moment between creation and a later chmod. The journal
// files SQLite creates beside it take the same bits. When this fails, SQLite's own open
// reports the failure.
void create_private_file_if_missing(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Result<Database> Database::open_connection(const fs::path& path) {
  const bool existed = metadata_readable(path);
  if (!existed) create_private_file_if_missing(path);

  sqlite3* connection = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
    AppError error = AppError::from_database_error(connection ? sqlite3_errmsg(connection) : "out of memory");
    sqlite3_close(connection);
    return fail(std::move(error));
  }
  Database database(path, connection);
  sqlite3_busy_timeout(connection, kBusyTimeoutMillis);
  sqlite3_extended_result_codes(connection, 1);

  if (!existed && metadata_readable(path)) {
    std::error_code error;
    fs::permissions(path, kOwnerOnly, fs::perm_options::replace, error);
    if (error) return fail(AppError::from_io_error(error));
  }
  MQ_TRY_VOID(database.execute_batch(kPragmas));
  return database;
}

Database::Database(Database&& other) noexcept
    : path_(std::move(other.path_)),
      connection_(std::exchange(other.connection_, nullptr)),
      cached_(std::move(other.cached_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    connection_ = std::exchange(other.connection_, nullptr);
    cached_ = std::move(other.cached_);
  }
  return *this;
}

Database::~Database() {
  close();
}

void Database::close() {
  cached_.clear();
  if (connection_ != nullptr) sqlite3_close_v2(connection_);
  connection_ = nullptr;
}

Result<Statement> Database::prepare(std::string_view sql) {
  return Statement::prepare(connection_, sql);
}

Result<std::reference_wrapper<Statement>> Database::cached_statement(std::string_view sql) {
  auto found = cached_.find(std::string(sql));
  if (found == cached_.end()) {
    auto prepared = MQ_TRY(prepare(sql));
    found = cached_.emplace(std::string(sql), std::make_unique<Statement>(std::move(prepared))).first;
  }
  return std::ref(*found->second);
}

VoidResult Database::execute_batch(std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec needs a terminated string
  char* message = nullptr;
  if (sqlite3_exec(connection_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string details = message ? message : sqlite3_errmsg(connection_);
    sqlite3_free(message);
    return fail(AppError::from_database_error(std::move(details)));
  }
  return {};
}

bool Database::in_transaction() const {
  return sqlite3_get_autocommit(connection_) == 0;
}

Result<std::uint32_t> Database::schema_version() {
  auto probe = MQ_TRY(prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='_schema_migrations'"));
  if (!MQ_TRY(probe.step()) || MQ_TRY(probe.integer(0)) == 0) return 0u;

  auto highest = MQ_TRY(prepare("SELECT MAX(version) FROM _schema_migrations"));
  if (!MQ_TRY(highest.step())) return 0u;
  const auto version = MQ_TRY(highest.optional_integer(0));
  return static_cast<std::uint32_t>(version.value_or(0));
}

Result<std::uint32_t> Database::run_migrations() {
  return run_migrations(builtin_migrations());
}

Result<std::uint32_t> Database::run_migrations(std::span<const SchemaMigration> migrations) {
  MQ_TRY_VOID(
      execute_batch("CREATE TABLE IF NOT EXISTS _schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                    "applied_at TEXT NOT NULL);"));
  const std::uint32_t recorded = MQ_TRY(schema_version());
  const std::uint32_t newest = migrations.empty() ? 0 : migrations.back().version;
  if (recorded >= 1 && recorded < newest) take_pre_migration_copy(recorded);

  std::uint32_t applied = 0;
  for (const auto& migration : migrations) {
    if (migration.version <= recorded) continue;
    db_log().info("Applying database migration {}: {}", migration.version, migration.name);
    MQ_TRY_VOID(apply_migration(migration));
    ++applied;
  }
  return applied;
}

void Database::take_pre_migration_copy(std::uint32_t from_version) {
  if (!path_ || !metadata_readable(*path_)) return;
  const fs::path copy = fs::path(path_->native() + ".pre-migration-v" + std::to_string(from_version) + ".bak");
  db_log().info("Creating automated pre-migration backup at {}", copy.string());
  // Best effort: a copy that cannot be written must not keep the user on an old schema.
  (void)backup_to(copy, util::system_file_ops(), ExistingCopy::Replace);
}

VoidResult Database::apply_migration(const SchemaMigration& migration) {
  if (!migration.foreign_keys_off) return apply_in_transaction(migration);

  MQ_TRY_VOID(execute_batch("PRAGMA foreign_keys = OFF"));
  auto result = apply_in_transaction(migration);
  auto restored = execute_batch("PRAGMA foreign_keys = ON");
  if (!result) return result;
  return restored;
}

VoidResult Database::apply_in_transaction(const SchemaMigration& migration) {
  auto run = [&]() -> VoidResult {
    MQ_TRY_VOID(execute_batch("BEGIN DEFERRED"));
    MQ_TRY_VOID(execute_batch(migration.statements));
    MQ_TRY(execute("INSERT INTO _schema_migrations (version, name, applied_at) VALUES (?1, ?2, ?3)", migration.version,
                   migration.name, util::format_db_time(util::now_utc())));
    auto committed = execute_batch("COMMIT");
    if (!committed && in_transaction()) (void)execute_batch("ROLLBACK");
    return committed;
  };
  auto result = run();
  if (!result && in_transaction()) (void)execute_batch("ROLLBACK");
  return result;
}

namespace {

// Moves the finished copy to the destination's name, or, while something holds that name (an
// earlier copy, or any file of the user's the destination named), to the first free one of
// "NAME (1)", "NAME (2)", ... as a download is: a copy never replaces a file.
util::SysResult<fs::path> place_without_replacing(const fs::path& temporary, const fs::path& destination,
                                                  util::FileOps& ops) {
  const std::string name = destination.filename().string();
  for (int number = 0; number <= util::kNumberedNameLimit; ++number) {
    const fs::path candidate = destination.parent_path() / util::numbered_file_name(name, number);
    auto moved = ops.rename_noreplace(temporary, candidate);
    if (moved) return candidate;
    if (moved.error() != std::errc::file_exists) return std::unexpected(moved.error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

util::SysResult<fs::path> replace_with(const fs::path& temporary, const fs::path& destination, util::FileOps& ops) {
  if (auto renamed = ops.rename(temporary, destination); !renamed) return std::unexpected(renamed.error());
  return destination;
}

}  // namespace

Result<fs::path> Database::backup_to(const fs::path& destination, util::FileOps& ops, ExistingCopy existing) {
  if (!util::is_valid_utf8(destination.native())) {
    return fail(AppError::validation("Invalid destination path encoding for backup"));
  }
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  if (destination.has_parent_path()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(AppError::from_io_error(error));
  }

  const fs::path temporary = MQ_TRY(create_temporary_beside(destination));
  auto copied = execute("VACUUM INTO ?1", temporary.string());
  if (!copied) {
    remove_quietly(temporary);
    return fail(std::move(copied).error());
  }
  std::error_code error;
  fs::permissions(temporary, kOwnerOnly, fs::perm_options::replace, error);  // already 0600; kept explicit
  if (auto flushed = ops.sync_path(temporary); !flushed) {
    remove_quietly(temporary);
    return fail(AppError::from_io_error(flushed.error()));
  }
  auto placed = existing == ExistingCopy::Replace ? replace_with(temporary, destination, ops)
                                                  : place_without_replacing(temporary, destination, ops);
  if (!placed) {
    remove_quietly(temporary);
    return fail(AppError::from_io_error(placed.error()));
  }
  if (auto flushed = ops.sync_folder(folder); !flushed) return fail(AppError::from_io_error(flushed.error()));
  return *placed;
}

Result<std::int64_t> Database::count_rows(std::string_view sql) {
  auto statement = MQ_TRY(prepare(sql));
  if (!MQ_TRY(statement.step())) return std::int64_t{0};
  return statement.integer(0);
}

Result<std::int64_t> Database::count_projects() {
  return count_rows("SELECT COUNT(*) FROM projects");
}
Result<std::int64_t> Database::count_tracked_contexts() {
  return count_rows("SELECT COUNT(*) FROM tracked_contexts");
}
Result<std::int64_t> Database::count_file_states() {
  return count_rows("SELECT COUNT(*) FROM file_states");
}
Result<std::int64_t> Database::count_pending_queue() {
  return count_rows("SELECT COUNT(*) FROM pending_changes");
}
Result<std::int64_t> Database::count_sync_activities() {
  return count_rows("SELECT COUNT(*) FROM sync_activities");
}

}  // namespace mq::storage
