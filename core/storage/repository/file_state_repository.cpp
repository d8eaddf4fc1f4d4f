#include "core/storage/repository/file_state_repository.h"

#include "core/storage/row_values.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

namespace mq::storage {

namespace {

constexpr std::string_view kFindSql = R"sql(
SELECT id, project_id, relative_path, current_local_hash, base_hash,
       remote_version_id, last_sync_timestamp, updated_at, provider_metadata_json
FROM file_states WHERE project_id = ?1 AND relative_path = ?2)sql";

constexpr std::string_view kListSql = R"sql(
SELECT id, project_id, relative_path, current_local_hash, base_hash,
       remote_version_id, last_sync_timestamp, updated_at, provider_metadata_json
FROM file_states WHERE project_id = ?1 ORDER BY relative_path ASC)sql";

constexpr std::string_view kCountSql = "SELECT count(*) FROM file_states WHERE project_id = ?1";

// The local hash is compared with the base here (byte for byte, as the columns' default
// collation does), so that the usual equal pair is read once.
constexpr std::string_view kListSyncColumnsSql = R"sql(
SELECT relative_path, base_hash, current_local_hash IS base_hash,
       CASE WHEN current_local_hash IS base_hash THEN NULL ELSE current_local_hash END, remote_version_id
FROM file_states WHERE project_id = ?1 ORDER BY relative_path ASC)sql";

constexpr std::string_view kUpsertSqlFileState = R"sql(
INSERT INTO file_states (
    id, project_id, relative_path, current_local_hash, base_hash,
    remote_version_id, last_sync_timestamp, updated_at, provider_metadata_json
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
ON CONFLICT(project_id, relative_path) DO UPDATE SET
    current_local_hash = excluded.current_local_hash,
    base_hash = excluded.base_hash,
    remote_version_id = excluded.remote_version_id,
    last_sync_timestamp = excluded.last_sync_timestamp,
    updated_at = excluded.updated_at,
    provider_metadata_json = excluded.provider_metadata_json)sql";

Result<model::FileState> read_file_state(const Statement& row) {
  model::FileState state;
  state.id = MQ_TRY(row.text(0));
  state.project_id = MQ_TRY(row.text(1));
  state.relative_path = MQ_TRY(row.text(2));
  state.current_local_hash = MQ_TRY(row.optional_text(3));
  state.base_hash = MQ_TRY(row.optional_text(4));
  state.remote_version_id = MQ_TRY(row.optional_text(5));
  state.last_sync_timestamp = time_or_absent(MQ_TRY(row.optional_text(6)));
  state.updated_at = time_or_now(MQ_TRY(row.text(7)));
  state.provider_metadata_json = row.lenient_text(8);
  return state;
}

// Each distinct revision text once, in order of first appearance: the rows of one sync
// all name the same one, so the last one found is tried first.
class RevisionTexts {
 public:
  explicit RevisionTexts(std::vector<std::string>& texts) : texts_(texts) {}

  // 0 for none, else one more than the text's index.
  std::uint32_t number(std::optional<std::string_view> text) {
    if (!text) return 0;
    if (last_ != 0 && texts_[last_ - 1] == *text) return last_;
    auto found = numbers_.find(*text);
    if (found == numbers_.end()) {
      texts_.emplace_back(*text);
      found = numbers_.emplace(texts_.back(), static_cast<std::uint32_t>(texts_.size())).first;
    }
    last_ = found->second;
    return last_;
  }

 private:
  std::vector<std::string>& texts_;
  std::map<std::string, std::uint32_t, std::less<>> numbers_;
  std::uint32_t last_ = 0;
};

Result<FileStateSyncColumns> read_sync_columns(const Statement& row, RevisionTexts& revisions) {
  FileStateSyncColumns columns;
  columns.relative_path = MQ_TRY(row.text(0));
  columns.base_hash = MQ_TRY(row.optional_text(1));
  auto own_local = MQ_TRY(row.optional_text(3));
  if (own_local) {
    columns.local = FileStateSyncColumns::LocalHash::Own;
    columns.own_local_hash = std::move(*own_local);
  } else if (MQ_TRY(row.flag(2)) && columns.base_hash) {
    columns.local = FileStateSyncColumns::LocalHash::SameAsBase;
  }
  columns.revision = revisions.number(MQ_TRY(row.optional_text_view(4)));
  return columns;
}

}  // namespace

Result<std::optional<model::FileState>> FileStateRepository::find(Database& db, std::string_view project_id,
                                                                  std::string_view relative_path) {
  auto statement = MQ_TRY(db.prepare(kFindSql));
  MQ_TRY_VOID(statement.bind_all(project_id, relative_path));
  return first_row(statement, read_file_state);
}

Result<std::vector<model::FileState>> FileStateRepository::list_for_project(Database& db, std::string_view project_id) {
  auto statement = MQ_TRY(db.prepare(kListSql));
  MQ_TRY_VOID(statement.bind_all(project_id));
  return collect_rows(statement, read_file_state);
}

std::optional<std::string_view> FileStateSyncColumns::current_local_hash() const {
  switch (local) {
    case LocalHash::None:
      return std::nullopt;
    case LocalHash::SameAsBase:
      if (!base_hash) return std::nullopt;
      return std::string_view(*base_hash);
    case LocalHash::Own:
      return std::string_view(own_local_hash);
  }
  return std::nullopt;
}

std::optional<std::string_view> FileStateSyncRows::revision_of(const FileStateSyncColumns& row) const {
  if (row.revision == 0 || row.revision > revisions.size()) return std::nullopt;
  return std::string_view(revisions[row.revision - 1]);
}

Result<FileStateSyncRows> FileStateRepository::list_sync_columns_for_project(Database& db,
                                                                             std::string_view project_id) {
  // Counted first (from the index alone), so the list is made once at its size.
  auto count = MQ_TRY(db.prepare(kCountSql));
  MQ_TRY_VOID(count.bind_all(project_id));
  const auto rows = MQ_TRY(first_row(count, [](const Statement& row) { return row.integer(0); }));
  auto statement = MQ_TRY(db.prepare(kListSyncColumnsSql));
  MQ_TRY_VOID(statement.bind_all(project_id));
  FileStateSyncRows list;
  RevisionTexts revisions(list.revisions);
  list.rows = MQ_TRY(collect_rows(
      statement, [&revisions](const Statement& row) { return read_sync_columns(row, revisions); },
      static_cast<std::size_t>(std::max<std::int64_t>(0, rows.value_or(0)))));
  return list;
}

Result<std::vector<std::string>> FileStateRepository::paths_with_base_among(Database& db, std::string_view project_id,
                                                                            const std::vector<std::string>& among) {
  auto statement = MQ_TRY(
      db.prepare("SELECT 1 FROM file_states WHERE project_id = ?1 AND relative_path = ?2 AND base_hash IS NOT NULL"));
  std::vector<std::string> paths;
  for (const auto& path : among) {
    MQ_TRY_VOID(statement.bind_all(project_id, path));
    const bool found = MQ_TRY(statement.step());
    statement.reset();
    if (found) paths.push_back(path);
  }
  return paths;
}

Result<std::vector<std::string>> FileStateRepository::paths_with_base(Database& db, std::string_view project_id) {
  auto statement =
      MQ_TRY(db.prepare("SELECT relative_path FROM file_states WHERE project_id = ?1 AND base_hash IS NOT NULL"));
  MQ_TRY_VOID(statement.bind_all(project_id));
  return collect_rows(statement, [](const Statement& row) { return row.text(0); });
}

VoidResult FileStateRepository::upsert(Database& db, const model::FileState& state) {
  MQ_TRY_VOID(state.validate());
  // Once per file a pass records: kept prepared.
  MQ_TRY(db.execute_cached(kUpsertSqlFileState, state.id, state.project_id, state.relative_path,
                           state.current_local_hash, state.base_hash, state.remote_version_id,
                           optional_db_time(state.last_sync_timestamp), util::format_db_time(state.updated_at),
                           state.provider_metadata_json));
  return {};
}

Result<bool> FileStateRepository::remove(Database& db, std::string_view project_id, std::string_view relative_path) {
  return MQ_TRY(db.execute_cached("DELETE FROM file_states WHERE project_id = ?1 AND relative_path = ?2", project_id,
                                  relative_path)) > 0;
}

Result<std::int64_t> delete_project_file_states(Database& db, std::string_view project_id) {
  return db.execute("DELETE FROM file_states WHERE project_id = ?1", project_id);
}

}  // namespace mq::storage
