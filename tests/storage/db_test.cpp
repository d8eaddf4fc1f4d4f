/*
 * Runs the database layer against real SQLite files in scratch folders and checks what is then
 * stored on disk, not just what each call returned. Opening a connection creates no tables, so
 * tests that need the schema call run_migrations first, sometimes with a shortened or broken list
 * to get an old or failing database. The small helpers turn query results, schema text, files and
 * permission bits into plain values to compare. Where a test is about what was committed or left
 * locked, a second connection to the same file does the looking.
 */
#include "core/storage/db.h"

#include "core/storage/savepoint.h"
#include "support/recording_file_ops.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mq::storage {
namespace {

namespace fs = std::filesystem;
using mq::testing::TempDir;

// The mask keeps the nine permission bits and drops the file type that st_mode also holds, so a
// regular file with mode 0100600 compares as 0600.
unsigned permission_bits(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::string single_text(Database& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value());
  EXPECT_TRUE(statement->step().value_or(false)) << sql;
  if (auto text = statement->lenient_text(0)) return *text;
  if (auto number = statement->lenient_integer(0)) return std::to_string(*number);
  return "NULL";
}

// First column of each row in query order, converted as in single_text. A query without rows gives
// an empty vector, which the foreign key check below relies on.
std::vector<std::string> column_texts(Database& db, std::string_view sql) {
  std::vector<std::string> values;
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value());
  while (statement->step().value_or(false)) {
    auto text = statement->lenient_text(0);
    auto number = statement->lenient_integer(0);
    values.push_back(text ? *text : number ? std::to_string(*number) : "NULL");
  }
  return values;
}

// What "sqlite3 <file> .schema" prints: every stored definition followed by ";". The shell
// writes a table whose stored name is quoted (a renamed table) as CREATE TABLE IF NOT EXISTS.
std::string schema_text(Database& db) {
  constexpr std::string_view kQuotedTable = "CREATE TABLE \"";
  std::string schema;
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL definition and are
  // left out. The loop takes each definition by value because the next step may edit it.
  for (auto sql : column_texts(db, "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY rowid")) {
    // The insertion point is the length of the unquoted prefix, 13, just before the quote: CREATE
    // TABLE "projects" becomes CREATE TABLE IF NOT EXISTS "projects".
    if (sql.starts_with(kQuotedTable)) sql.insert(std::string_view("CREATE TABLE ").size(), "IF NOT EXISTS ");
    schema += sql + ";\n";
  }
  return schema;
}

// Binary mode keeps every byte as stored, since the schema comparison is exact. A file that cannot
// be opened reads as an empty string, so a missing golden file shows up as a mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Both schema tests compare with this one file, so a migration that changes the final schema has
// to be accompanied by a new version of it.
fs::path golden_schema_path() {
  return fs::path(MARROWQUILL_TEST_DATA_DIR) / "storage" / "schema.sql";
}

// Migrations 1 to 3 only: the layout of a database written by an older program.
std::span<const SchemaMigration> migrations_through(std::uint32_t version) {
  // Takes a count of list entries, which equals a version only because the built-in migrations are
  // numbered from 1 without gaps: 3 gives versions 1, 2 and 3. The argument must not exceed the
  // length of the list.
  return builtin_migrations().first(version);
}

// For connections that are expected to open; the connection is moved out of the result to the
// caller. A test that expects a refusal calls open_connection itself to see the error.
Database open(const fs::path& path) {
  auto db = Database::open_connection(path);
  EXPECT_TRUE(db.has_value()) << db.error().to_debug_text();
  return std::move(*db);
}

TEST(DatabaseOpen, NewFileIsOwnerOnlyWithWalAndForeignKeys) {
  TempDir dir;
  const auto path = dir.path() / "marrowquill.db";
  auto db = open(path);

  // SQLite by itself creates files as 0644 less the umask, so 0600 shows that opening narrows the
  // rights of a new file.
  EXPECT_EQ(permission_bits(path), 0600u);
  EXPECT_EQ(single_text(db, "PRAGMA journal_mode"), "wal");
  // SQLite keeps this setting per connection, not in the file, so it has to be switched on at each
  // open.
  EXPECT_EQ(single_text(db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(single_text(db, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(db.path(), path);
}

TEST(DatabaseOpen, ExistingFileKeepsItsBits) {
  TempDir dir;
  // An empty file is a valid empty database to SQLite, so the open succeeds on a file that already
  // exists.
  const auto path = dir.write("marrowquill.db", "");
  // 0640 differs both from the 0600 given to new files and from SQLite's own default, so either
  // one being applied here would show.
  fs::permissions(path, fs::perms(0640), fs::perm_options::replace);
  auto db = open(path);
  EXPECT_EQ(permission_bits(path), 0640u);
}

TEST(DatabaseOpen, MissingParentFolderFails) {
  TempDir dir;
  // SQLite creates a missing file but not a missing folder, and the open passes that failure on
  // instead of making the folder.
  EXPECT_ERROR(Database::open_connection(dir.path() / "absent" / "marrowquill.db"), ErrorCode::DatabaseError,
               "SQLite operation failed");
}

TEST(DatabaseMigrations, FreshDatabaseReachesVersionEightOnce) {
  TempDir dir;
  const auto path = dir.path() / "marrowquill.db";
  auto db = open(path);

  // run_migrations returns how many migrations it applied, not the version reached. The two agree
  // here only because the database started at 0; the second run below returns 0 while the version
  // stays 8.
  EXPECT_EQ(ASSERT_OK(db.run_migrations()), 8u);
  EXPECT_EQ(ASSERT_OK(db.schema_version()), 8u);
  EXPECT_EQ(column_texts(db, "SELECT version || ' ' || name FROM _schema_migrations ORDER BY version"),
            (std::vector<std::string>{
                "1 0001_initial_schema", "2 0002_domain_entities_and_resources",
                "3 0003_sync_scheduler_and_pause_controls", "4 0004_cloud_workspaces_and_metadata",
                "5 0005_canonical_sync_state_and_metadata", "6 0006_remote_ingest_policy",
                "7 0007_remote_ingest_policy_prompt_always_default", "8 0008_reconciliation_decisions"}));
  EXPECT_EQ(single_text(db, "PRAGMA foreign_keys"), "1");

  // The times are compared as well as the count, so a second run that rewrote the existing rows
  // would be noticed even though it added none.
  const auto applied_at = column_texts(db, "SELECT applied_at FROM _schema_migrations");
  EXPECT_EQ(ASSERT_OK(db.run_migrations()), 0u);
  EXPECT_EQ(column_texts(db, "SELECT applied_at FROM _schema_migrations"), applied_at);
  // A fresh database gets no pre-migration copy.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".bak"), std::string::npos) << entry.path();
  }
}

TEST(DatabaseMigrations, SchemaMatchesGoldenFile) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  ASSERT_OK(db.run_migrations());
  // The comparison is of whole texts, so the order of the definitions and their spacing count as
  // much as the columns do.
  EXPECT_EQ(schema_text(db), read_file(golden_schema_path()));
}

// The golden file is what the sqlite3 shell prints; checked when the shell is installed.
TEST(DatabaseMigrations, SqliteShellPrintsGoldenSchema) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 shell not installed";
  TempDir dir;
  const auto path = dir.path() / "marrowquill.db";
  {
    // The inner scope ends this connection before the shell opens the file.
    auto db = open(path);
    ASSERT_OK(db.run_migrations());
  }
  // The single quotes keep a path with spaces together as one argument.
  const std::string command = "sqlite3 '" + path.string() + "' .schema";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) printed.append(buffer, n);
  // pclose waits for the shell and returns its exit status. It comes after the output has been
  // read to the end, because a child still writing to an unread pipe could block.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(printed, read_file(golden_schema_path()));
}

// A database at version 3 with a project and a row in every child table of that time.
class VersionThreeDatabase : public ::testing::Test {
 protected:
  // The same id is spelled out in the SQL of SetUp, since a raw string cannot take the constant.
  // The two have to change together.
  static constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";

  void SetUp() override {
    auto db = open(path_);
    // Three migrations applied to a new file leave it at version 3. The inserts that follow mostly
    // name no columns, so they depend on the table layouts of exactly this version and cannot be
    // moved after later migrations.
    ASSERT_EQ(ASSERT_OK(db.run_migrations(migrations_through(3))), 3u);
    ASSERT_OK(db.execute_batch(R"sql(
      INSERT INTO projects (id, canonical_identity, local_path, storage_connection_id, sync_policy, created_at,
                            updated_at, paused_until, sync_enabled)
        VALUES ('11111111-1111-4111-8111-111111111111', 'github.com/acme/app', '/home/u/app', NULL,
                'interval:300s', '2025-01-01T00:00:00+00:00', '2025-01-02T00:00:00+00:00', NULL, 0);
      INSERT INTO tracked_contexts VALUES ('a0000000-0000-4000-8000-000000000001',
        '11111111-1111-4111-8111-111111111111', 'AGENTS.md', 1, '2025-01-01T00:00:00+00:00');
      INSERT INTO file_states VALUES ('a0000000-0000-4000-8000-000000000002',
        '11111111-1111-4111-8111-111111111111', 'AGENTS.md', NULL, NULL, NULL, NULL, '2025-01-01T00:00:00+00:00');
      INSERT INTO pending_changes VALUES ('a0000000-0000-4000-8000-000000000003',
        '11111111-1111-4111-8111-111111111111', 'AGENTS.md', 'modify', NULL, '2025-01-01T00:00:00+00:00', 0,
        'pending');
      INSERT INTO context_resources (id, project_id, relative_path, created_at, updated_at) VALUES
        ('a0000000-0000-4000-8000-000000000004', '11111111-1111-4111-8111-111111111111', 'AGENTS.md',
         '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00');
      INSERT INTO sync_activities VALUES ('a0000000-0000-4000-8000-000000000005',
        '11111111-1111-4111-8111-111111111111', 'success', 'Synced', NULL, '2025-01-01T00:00:00+00:00');
    )sql"));
  }

  // The name carries the version the database had before migrating, giving
  // marrowquill.db.pre-migration-v3.bak here.
  [[nodiscard]] fs::path copy_path() const { return fs::path(path_.string() + ".pre-migration-v3.bak"); }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path path_ = dir_.path() / "marrowquill.db";
};

TEST_F(VersionThreeDatabase, MigratesToEightKeepingEveryChildRow) {
  auto db = open(path_);
  // Versions 4 to 8 are the five still to apply.
  EXPECT_EQ(ASSERT_OK(db.run_migrations()), 5u);
  EXPECT_EQ(ASSERT_OK(db.schema_version()), 8u);

  for (const char* table :
       {"tracked_contexts", "file_states", "pending_changes", "context_resources", "sync_activities"}) {
    // group_concat joins the ids with commas, so equality means exactly one row with its project
    // kept. A lost row or a cleared id would read "NULL", and a doubled row would give the id
    // twice.
    EXPECT_EQ(single_text(db, std::string("SELECT group_concat(project_id) FROM ") + table), kProject) << table;
  }
  // One count covers both sides: the values set at version 3 are unchanged, and the project has no
  // name and the prompt_always policy.
  EXPECT_EQ(single_text(db,
                        "SELECT count(*) FROM projects WHERE name IS NULL AND remote_ingest_policy = "
                        "'prompt_always' AND sync_policy = 'interval:300s' AND sync_enabled = 0"),
            "1");
  EXPECT_TRUE(column_texts(db, "PRAGMA foreign_key_check").empty());
  // Rebuilding a table that others refer to is normally done with enforcement off, so it is
  // checked to be on again afterwards. The cascade test below needs it too.
  EXPECT_EQ(single_text(db, "PRAGMA foreign_keys"), "1");
  // The NULL shows that the rebuilt table accepts a project without a folder. ?2 is bound once and
  // fills both time columns.
  ASSERT_OK(db.execute("INSERT INTO projects (id, local_path, created_at, updated_at) VALUES (?1, NULL, ?2, ?2)",
                       "22222222-2222-4222-8222-222222222222", "2025-02-01T00:00:00+00:00"));
  // The rebuilt table still cascades to the children.
  ASSERT_OK(db.execute("DELETE FROM projects WHERE id = ?1", kProject));
  EXPECT_EQ(single_text(db, "SELECT count(*) FROM file_states"), "0");
  // Activities outlive their project: the row stays with its project id cleared, whereas
  // file_states loses its row.
  EXPECT_EQ(single_text(db, "SELECT count(*) FROM sync_activities WHERE project_id IS NULL"), "1");
}

TEST_F(VersionThreeDatabase, CopyIsTakenBeforeMigratingAndIsOpenable) {
  {
    auto db = open(path_);
    ASSERT_OK(db.run_migrations());
  }
  ASSERT_TRUE(fs::exists(copy_path()));
  EXPECT_EQ(permission_bits(copy_path()), 0600u);
  auto copy = open(copy_path());
  // Version 3 in the copy proves it was taken before the first new migration ran, while the
  // original went on to 8.
  EXPECT_EQ(ASSERT_OK(copy.schema_version()), 3u);
  EXPECT_EQ(single_text(copy, "SELECT count(*) FROM pending_changes"), "1");
  // No temporary file is left beside the copy.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    ++entries;
  }
  // At least the database and its copy. The exact number is left open because SQLite may keep its
  // own side files next to a database that is open, as the copy is here.
  EXPECT_GE(entries, 2u);
}

TEST_F(VersionThreeDatabase, EarlierCopyIsReplaced) {
  // This text is not a database, so reading a version from it would fail. The 3 read below can
  // only come from a fresh copy. Unlike backup_to, the pre-migration copy does replace an earlier
  // file of its name.
  dir_.write(copy_path().filename().string(), "stale copy");
  {
    auto db = open(path_);
    ASSERT_OK(db.run_migrations());
  }
  auto copy = open(copy_path());
  EXPECT_EQ(ASSERT_OK(copy.schema_version()), 3u);
}

TEST_F(VersionThreeDatabase, CopyThatCannotBeWrittenDoesNotStopMigrations) {
  // A non-empty folder in the copy's place: the rename over it fails.
  fs::create_directories(copy_path() / "blocker");
  auto db = open(path_);
  // The copy is a precaution, not a condition: all five migrations are applied and no error is
  // returned although it could not be put in place.
  EXPECT_EQ(ASSERT_OK(db.run_migrations()), 5u);
  EXPECT_TRUE(fs::is_directory(copy_path() / "blocker"));
}

TEST(DatabaseMigrations, VersionSixApplyToLocalBecomesPromptAlways) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  // Stops at version 6, where the policy column already exists and still accepts apply_to_local.
  ASSERT_OK(db.run_migrations(migrations_through(6)));
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO projects (id, local_path, created_at, updated_at, remote_ingest_policy) VALUES
      ('11111111-1111-4111-8111-111111111111', '/a', 'x', 'x', 'apply_to_local'),
      ('22222222-2222-4222-8222-222222222222', '/b', 'x', 'x', 'app_preview_only');
  )sql"));
  // Versions 7 and 8 remain. Only the apply_to_local row is rewritten; the other policy passes
  // through as it was.
  EXPECT_EQ(ASSERT_OK(db.run_migrations()), 2u);
  EXPECT_EQ(column_texts(db, "SELECT remote_ingest_policy FROM projects ORDER BY id"),
            (std::vector<std::string>{"prompt_always", "app_preview_only"}));
}

TEST(DatabaseMigrations, FailingMigrationRecordsNothingAndStops) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  // The second entry first creates a table and then fails, so it leaves something to undo. The
  // third is valid and shows whether the run goes on after an error.
  const std::vector<SchemaMigration> migrations{
      builtin_migrations()[0],
      {2, "0002_broken", "CREATE TABLE half_done (id TEXT); INSERT INTO no_such_table VALUES (1);"},
      {3, "0003_never", "CREATE TABLE never_made (id TEXT);"},
  };
  auto result = db.run_migrations(migrations);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ErrorCode::DatabaseError);
  EXPECT_EQ(result.error().message, "SQLite operation failed");
  // The message is the same general one for SQLite failures here; the table that caused this one
  // is named only in the details.
  EXPECT_NE(result.error().details.value_or("").find("no_such_table"), std::string::npos);

  // The first migration stays recorded and its tables stay, so each migration commits by itself.
  // Only the failing one is rolled back, which is why half_done is gone although its own statement
  // succeeded.
  EXPECT_EQ(ASSERT_OK(db.schema_version()), 1u);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(single_text(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('half_done', 'never_made')"), "0");
  EXPECT_EQ(single_text(db, "SELECT count(*) FROM sqlite_master WHERE name = 'projects'"), "1");
}

TEST(DatabaseMigrations, NewerDatabaseIsUsedUnchanged) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  ASSERT_OK(db.run_migrations());
  // A recorded version above the last built-in one stands for a database that a newer program has
  // migrated.
  ASSERT_OK(db.execute("INSERT INTO _schema_migrations (version, name, applied_at) VALUES (9, 'future', 'x')"));
  // Such a database is not an error: nothing is applied and the higher version is left in place.
  EXPECT_EQ(ASSERT_OK(db.run_migrations()), 0u);
  EXPECT_EQ(ASSERT_OK(db.schema_version()), 9u);
}

TEST(DatabaseSchemaVersion, MissingOrEmptyTableReadsZero) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  // A missing table means that no migration has run yet, so it reads as 0 and not as an error. The
  // same holds below for a table without rows.
  EXPECT_EQ(ASSERT_OK(db.schema_version()), 0u);
  ASSERT_OK(
      db.execute_batch("CREATE TABLE _schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                       "applied_at TEXT NOT NULL)"));
  EXPECT_EQ(ASSERT_OK(db.schema_version()), 0u);
}

TEST(DatabaseBackup, CreatesMissingFoldersAndOwnerOnlyCopy) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  ASSERT_OK(db.run_migrations());
  // Two folder levels are missing, so creating only the direct parent would not be enough.
  const auto destination = dir.path() / "backups" / "nested" / "copy.db";
  // The returned path is the file really written. It equals the requested one only while that name
  // is free.
  EXPECT_EQ(ASSERT_OK(db.backup_to(destination)), destination);
  EXPECT_EQ(permission_bits(destination), 0600u);
  auto copy = open(destination);
  EXPECT_EQ(ASSERT_OK(copy.schema_version()), 8u);
}

// The copy's move never replaces a file: it is noted as the rename it is.
struct RecordingPlacement : mq::testing::RecordingFileOps {
  // Notes the move in the same list as the other recorded steps, then carries it out, so the test
  // can check the order and still open the finished copy.
  mq::util::SysResult<void> rename_noreplace(const mq::util::FolderEntry& from,
                                             const mq::util::FolderEntry& to) override {
    steps.push_back({"rename", from.path(), to.path()});
    return FileOps::rename_noreplace(from, to);
  }
};

TEST(DatabaseBackup, TheCopyIsFlushedBeforeTheMoveAndTheFolderAfter) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  ASSERT_OK(db.run_migrations());
  const auto destination = dir.path() / "copy.db";
  RecordingPlacement recording;
  ASSERT_OK(db.backup_to(destination, recording));
  // The whole sequence is compared because the order is the point. Contents flushed before the
  // move mean the final name cannot appear after a crash with partial data, and flushing the
  // folder afterwards makes the name itself last.
  EXPECT_EQ(recording.steps, recording.durable_replacement_of(destination));
  EXPECT_EQ(ASSERT_OK(open(destination).schema_version()), 8u);
}

// An earlier copy (or any file) at the destination is kept: the copy takes the first free
// numbered name beside it, as a download does.
TEST(DatabaseBackup, NeverReplacesAFileAtTheDestination) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  ASSERT_OK(db.run_migrations());
  const auto destination = dir.write("copy.db", "earlier copy");
  dir.write("copy (1).db", "another copy");
  // copy.db and copy (1).db are both taken, so the next number is used, and the result tells the
  // caller which name it got.
  EXPECT_EQ(ASSERT_OK(db.backup_to(destination)), dir.path() / "copy (2).db");
  EXPECT_EQ(dir.read("copy.db"), "earlier copy");
  EXPECT_EQ(dir.read("copy (1).db"), "another copy");
  EXPECT_EQ(ASSERT_OK(open(dir.path() / "copy (2).db").schema_version()), 8u);
}

TEST(DatabaseBackup, InvalidUtf8DestinationTouchesNothing) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  // The byte 0xFF never occurs in valid UTF-8, yet Linux accepts it in a file name, so such a file
  // can really exist. It is refused as invalid input, before the file is touched.
  const auto destination = dir.write("copy-\xff.db", "keep me");
  EXPECT_ERROR(db.backup_to(destination), ErrorCode::ValidationError, "Invalid destination path encoding for backup");
  EXPECT_EQ(dir.read("copy-\xff.db"), "keep me");
}

TEST(DatabaseBackup, FailedCopyKeepsTheEarlierOne) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  ASSERT_OK(db.run_migrations());
  const auto destination = dir.write("copy.db", "earlier copy");
  ASSERT_OK(db.execute_batch("BEGIN"));  // VACUUM is refused inside a transaction
  EXPECT_ERROR_CODE(db.backup_to(destination), ErrorCode::DatabaseError);
  // Ends the transaction that the test itself opened; the failed backup had no part in it.
  ASSERT_OK(db.execute_batch("ROLLBACK"));
  EXPECT_EQ(dir.read("copy.db"), "earlier copy");
  // A failed backup must also leave no temporary file of its own behind.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(DatabaseCounts, FreshDatabaseCountsZeroAndQueueCountsEveryStatus) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  ASSERT_OK(db.run_migrations());
  EXPECT_EQ(ASSERT_OK(db.count_projects()), 0);
  EXPECT_EQ(ASSERT_OK(db.count_tracked_contexts()), 0);
  EXPECT_EQ(ASSERT_OK(db.count_file_states()), 0);
  EXPECT_EQ(ASSERT_OK(db.count_sync_activities()), 0);
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO projects (id, local_path, created_at, updated_at) VALUES ('p', '/p', 'x', 'x');
    INSERT INTO pending_changes VALUES ('a', 'p', 'A.md', 'modify', NULL, 'x', 0, 'pending');
    INSERT INTO pending_changes VALUES ('b', 'p', 'B.md', 'modify', NULL, 'x', 0, 'failed');
  )sql"));
  EXPECT_EQ(ASSERT_OK(db.count_projects()), 1);
  // One row is pending and one failed, and both count: the queue size is not limited to changes
  // still waiting.
  EXPECT_EQ(ASSERT_OK(db.count_pending_queue()), 2);
}

TEST(DatabaseCounts, CountOnMissingTableReturnsTheSqliteError) {
  TempDir dir;
  auto db = open(dir.path() / "marrowquill.db");
  // Unlike schema_version, which reads a missing table as 0, a count reports it, so an unmigrated
  // database is not mistaken for an empty one.
  EXPECT_ERROR(db.count_projects(), ErrorCode::DatabaseError, "SQLite operation failed");
}

TEST(StatementColumns, LenientReadersAnswerOnlyForTheirOwnType) {
  TempDir dir;
  auto db = open(dir.path() / "columns.db");
  // Nothing is converted between types: 7 is not read as text, 7.5 is not cut to 7, and a blob is
  // neither. Empty text is still text, so it answers "" and not nothing.
  const struct {
    std::string_view sql;
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
  } cases[] = {
      {"SELECT 'seven'", "seven", std::nullopt},
      {"SELECT ''", "", std::nullopt},
      {"SELECT 7", std::nullopt, 7},
      {"SELECT NULL", std::nullopt, std::nullopt},
      {"SELECT 7.5", std::nullopt, std::nullopt},
      {"SELECT x'00ff'", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = ASSERT_OK(db.prepare(c.sql));
    // A column has a value only once the statement has been stepped onto a row.
    ASSERT_TRUE(statement.step().value_or(false));
    EXPECT_EQ(statement.lenient_text(0), c.text);
    EXPECT_EQ(statement.lenient_integer(0), c.integer);
    // The strict readers agree, and fail where the lenient ones answer nothing.
    EXPECT_EQ(statement.text(0).has_value(), c.text.has_value());
    EXPECT_EQ(statement.integer(0).has_value(), c.integer.has_value());
  }
}

// A kept statement runs with the values of each call only, after a run the table refused and
// after the schema changed under it, and leaves no transaction open behind it.
TEST(KeptStatements, RunWithEachCallsValuesAfterARefusalAndASchemaChange) {
  TempDir dir;
  auto db = open(dir.path() / "kept.db");
  // The CHECK gives the test a value to be refused: 500 fails it, while 5 and NULL pass.
  ASSERT_OK(db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER CHECK (v IS NULL OR v < 100))"));
  // Each call below passes this same text, so they all go through the same kept statement.
  constexpr std::string_view kUpsert =
      "INSERT INTO t (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v";

  EXPECT_EQ(ASSERT_OK(db.execute_cached(kUpsert, "a", 1)), 1);
  // nullopt is bound as NULL. A value left over from the call before would give b the number 1.
  EXPECT_EQ(ASSERT_OK(db.execute_cached(kUpsert, "b", std::nullopt)), 1);
  EXPECT_ERROR(db.execute_cached(kUpsert, "c", 500), ErrorCode::DatabaseError, "SQLite operation failed");
  // The same key right after the refused run: it works only if the failed statement was reset and
  // bound anew.
  EXPECT_EQ(ASSERT_OK(db.execute_cached(kUpsert, "c", 5)), 1);
  ASSERT_OK(db.execute_batch("ALTER TABLE t ADD COLUMN w TEXT"));
  // The key exists, so this takes the update branch and moves a from 1 to 4. It still counts as
  // one changed row.
  EXPECT_EQ(ASSERT_OK(db.execute_cached(kUpsert, "a", 4)), 1);

  EXPECT_EQ(column_texts(db, "SELECT k || '=' || ifnull(v, 'NULL') FROM t ORDER BY k"),
            (std::vector<std::string>{"a=4", "b=NULL", "c=5"}));
  EXPECT_FALSE(db.in_transaction());
  auto other = open(dir.path() / "kept.db");
  // SQLite allows one writer at a time, so this insert would be refused if a kept statement still
  // held its write lock.
  EXPECT_EQ(ASSERT_OK(other.execute("INSERT INTO t (k, v) VALUES ('d', 6)")), 1);
}

// One commit for many statements: nothing of them shows to another connection before it, and
// what came before a failing statement stays written, as it would with a commit each.
TEST(OneCommit, ShowsNothingBeforeItAndKeepsWhatCameBeforeAnError) {
  TempDir dir;
  auto db = open(dir.path() / "unit.db");
  // A separate connection sees only what has been committed, which makes it the witness for when
  // the commit happens.
  auto other = open(dir.path() / "unit.db");
  ASSERT_OK(db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY)"));

  const auto written = in_one_commit(db, "unit", [&]() -> VoidResult {
    MQ_TRY(db.execute_cached("INSERT INTO t (k) VALUES (?1)", "a"));
    MQ_TRY(db.execute_cached("INSERT INTO t (k) VALUES (?1)", "b"));
    // Two rows are written at this point but not committed. With the write-ahead log the other
    // connection can read meanwhile, and it finds none.
    EXPECT_EQ(single_text(other, "SELECT count(*) FROM t"), "0");
    // MQ_TRY returns the error from the lambda here, so the insert of c below never runs.
    MQ_TRY(db.execute_cached("INSERT INTO t (k) VALUES (?1)", "a"));  // refused: the key exists
    MQ_TRY(db.execute_cached("INSERT INTO t (k) VALUES (?1)", "c"));
    return {};
  });

  // The error still reaches the caller although a and b are committed. This differs from a failing
  // migration, whose earlier statements are undone.
  EXPECT_ERROR_CODE(written, ErrorCode::DatabaseError);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(column_texts(other, "SELECT k FROM t ORDER BY k"), (std::vector<std::string>{"a", "b"}));

  // Inside a transaction of its own caller it is a part of that one.
  ASSERT_OK(db.execute_batch("BEGIN"));
  ASSERT_OK(in_one_commit(db, "unit", [&]() -> VoidResult {
    MQ_TRY(db.execute_cached("INSERT INTO t (k) VALUES (?1)", "d"));
    return {};
  }));
  // The inner call must not commit what its caller began. The rollback below therefore removes d
  // as well, and the count stays at the two rows from before.
  EXPECT_TRUE(db.in_transaction());
  ASSERT_OK(db.execute_batch("ROLLBACK"));
  EXPECT_EQ(single_text(other, "SELECT count(*) FROM t"), "2");
}

}  // namespace
}  // namespace mq::storage
