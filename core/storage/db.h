#pragma once

#include "core/result.h"
#include "core/storage/schema_migrations.h"
#include "core/storage/statement.h"
#include "core/util/file_ops.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;

namespace mq::storage {

// The application's one SQLite connection. Not thread-safe: every use is serialised by the
// caller (the container's database lock).
class Database {
 public:
  // Opens (creating when missing, with bits 0600) and applies the connection pragmas. The
  // parent folder must exist.
  [[nodiscard]] static Result<Database> open_connection(const std::filesystem::path& path);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Closes the connection now (its kept statements first), as the destructor would: a process
  // about to end without its destructors closes it so. Nothing may use it afterwards.
  void close();

  // Applies every built-in migration newer than the recorded version; returns how many ran.
  [[nodiscard]] Result<std::uint32_t> run_migrations();
  // Same, over a given list (tests build older schemas or failing steps with it).
  [[nodiscard]] Result<std::uint32_t> run_migrations(std::span<const SchemaMigration> migrations);
  // The highest recorded migration version, 0 when none is recorded.
  [[nodiscard]] Result<std::uint32_t> schema_version();
  // What a copy does with a file that already holds its destination's name.
  enum class ExistingCopy {
    // Kept: the copy takes the first free name of "NAME (1)", "NAME (2)", ... before the
    // extension, as a download does; for any destination a user or the page names.
    Keep,
    // Replaced: only for the program's own copies, whose name says what they are.
    Replace,
  };
  // Writes a complete, consistent copy (0600) to the destination and returns the path written.
  // The copy is written to a temporary file beside the destination first and then moved to its
  // name, so an earlier copy survives a failed one; the copy is flushed before the move and the
  // folder after it, so a power loss leaves the earlier copy or the complete new one.
  [[nodiscard]] Result<std::filesystem::path> backup_to(const std::filesystem::path& destination,
                                                        util::FileOps& ops = util::system_file_ops(),
                                                        ExistingCopy existing = ExistingCopy::Keep);

  [[nodiscard]] Result<std::int64_t> count_projects();
  [[nodiscard]] Result<std::int64_t> count_tracked_contexts();
  [[nodiscard]] Result<std::int64_t> count_file_states();
  [[nodiscard]] Result<std::int64_t> count_pending_queue();
  [[nodiscard]] Result<std::int64_t> count_sync_activities();

  [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }

  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // Runs statements without parameters (schema text, pragmas, transaction control).
  [[nodiscard]] VoidResult execute_batch(std::string_view sql);
  // Prepares, binds ?1, ?2 ... to the arguments, runs to completion; returns rows changed.
  template <typename... Args>
  [[nodiscard]] Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = MQ_TRY(prepare(sql));
    MQ_TRY_VOID(statement.bind_all(args...));
    return statement.execute();
  }
  // The same, through a statement prepared once per connection and kept for the next call with
  // the same text: a repository's fixed statement that runs once per file of a pass (10,000
  // times in a first sync) is parsed and planned once. The text is program text, never built
  // from input, so the kept statements stay few.
  template <typename... Args>
  [[nodiscard]] Result<std::int64_t> execute_cached(std::string_view sql, const Args&... args) {
    Statement& statement = MQ_TRY(cached_statement(sql));
    auto changed = [&]() -> Result<std::int64_t> {
      MQ_TRY_VOID(statement.bind_all(args...));
      return statement.execute();
    }();
    statement.reset();
    return changed;
  }
  [[nodiscard]] bool in_transaction() const;

 private:
  Database(std::optional<std::filesystem::path> path, sqlite3* connection)
      : path_(std::move(path)), connection_(connection) {}
  [[nodiscard]] Result<std::int64_t> count_rows(std::string_view sql);
  // The kept statement of the text, prepared on its first use.
  [[nodiscard]] Result<std::reference_wrapper<Statement>> cached_statement(std::string_view sql);
  [[nodiscard]] VoidResult apply_migration(const SchemaMigration& migration);
  [[nodiscard]] VoidResult apply_in_transaction(const SchemaMigration& migration);
  void take_pre_migration_copy(std::uint32_t from_version);

  std::optional<std::filesystem::path> path_;
  sqlite3* connection_ = nullptr;
  // Finalised before the connection closes. Each statement lives on the heap, so a reference
  // handed out survives the map growing.
  std::unordered_map<std::string, std::unique_ptr<Statement>> cached_;
};

}  // namespace mq::storage
