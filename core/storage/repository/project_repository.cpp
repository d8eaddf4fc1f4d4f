/*
 * Maps project rows to model::Project and back. The lookups and the listing share one column list
 * and one row reader, while insert and update validate the project before writing it. The sync
 * policy and the ingest policy are stored as short texts; reading them accepts more spellings than
 * writing produces, and falls back to a cautious default when a text is not understood. A project
 * with an unknown policy can thus still be loaded.
 */
#include "core/storage/repository/project_repository.h"

#include "core/storage/row_values.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

namespace mq::storage {

namespace {

// read_project takes these columns by position: a new one belongs at the end, with a new index
// there. The closing newline lets the FROM clause follow directly.
constexpr std::string_view kSelectProject =
    "SELECT id, canonical_identity, local_path, storage_connection_id, sync_policy, created_at, updated_at, "
    "paused_until, sync_enabled, name, remote_ingest_policy\n";

constexpr std::string_view kInsertSqlProject = R"sql(
INSERT INTO projects (
    id, canonical_identity, local_path, storage_connection_id, sync_policy, created_at, updated_at, paused_until, sync_enabled, name, remote_ingest_policy
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11))sql";

// created_at is left out on purpose of the row's history: an update keeps the stored value,
// whatever the project passed in holds.
constexpr std::string_view kUpdateSql = R"sql(
UPDATE projects
SET canonical_identity = ?1,
    local_path = ?2,
    storage_connection_id = ?3,
    sync_policy = ?4,
    updated_at = ?5,
    paused_until = ?6,
    sync_enabled = ?7,
    name = ?8,
    remote_ingest_policy = ?9
WHERE id = ?10)sql";

std::optional<model::SyncPolicy> parse_interval_seconds(std::string_view rest) {
  while (rest.ends_with('s')) rest.remove_suffix(1);
  // With the unit gone, "300s" and plain "300" both give an interval of 300 seconds. Text that is
  // not a number gives no policy.
  const auto seconds = parse_unsigned_decimal(rest);
  if (!seconds) return std::nullopt;
  return model::SyncPolicy::interval(*seconds);
}

Result<model::Project> read_project(const Statement& row) {
  model::Project project;
  project.id = MQ_TRY(row.text(0));
  project.canonical_identity = MQ_TRY(row.optional_text(1));
  project.local_path = MQ_TRY(row.optional_text(2));
  project.storage_connection_id = MQ_TRY(row.optional_text(3));
  const auto policy_text = MQ_TRY(row.text(4));
  const auto created_at = MQ_TRY(row.text(5));
  const auto updated_at = MQ_TRY(row.text(6));
  const auto paused_until = row.lenient_text(7);
  project.name = row.lenient_text(9);
  // Without a usable value the project counts as enabled; only a stored 0 switches synchronising
  // off.
  project.sync_enabled = row.lenient_integer(8).value_or(1) != 0;
  const auto ingest_text = row.lenient_text(10);

  // A missing text and an unknown one both end in PromptAlways, so ingest is applied without
  // asking only when the row clearly says so.
  project.remote_ingest_policy =
      ingest_text ? parse_ingest_policy_db_text(*ingest_text).value_or(model::RemoteIngestPolicy::PromptAlways)
                  : model::RemoteIngestPolicy::PromptAlways;
  // An unreadable policy becomes manual, so that a damaged text does not start synchronising by
  // itself.
  project.sync_policy = parse_sync_policy_db_text(policy_text).value_or(model::SyncPolicy::manual());
  project.created_at = time_or_now(created_at);
  project.updated_at = time_or_now(updated_at);
  project.paused_until = time_or_absent(paused_until);
  return project;
}

// The clause must hold exactly one placeholder, ?1, to which the key is bound. No matching row
// gives an empty optional, not an error.
Result<std::optional<model::Project>> find_one(Database& db, std::string_view where, std::string_view key) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectProject) + std::string(where)));
  MQ_TRY_VOID(statement.bind_all(key));
  return first_row(statement, read_project);
}

}  // namespace

// Writes the forms that parse_sync_policy_db_text reads back, so the two must change together: an
// interval of 300 becomes "interval:300s", and the parser strips the prefix and the "s" to get 300
// again.
std::string sync_policy_db_text(const model::SyncPolicy& policy) {
  if (policy.is_manual()) return "manual";
  if (policy.is_immediate()) return "immediate";
  return fmt::format("interval:{}s", policy.interval_seconds().value_or(0));
}

// Case and surrounding white space do not matter for the short forms: " Manual " is read as
// manual.
std::optional<model::SyncPolicy> parse_sync_policy_db_text(std::string_view text) {
  const std::string normalised = util::to_lower_full(util::trim_white_space_view(text));
  if (normalised == "manual") return model::SyncPolicy::manual();
  if (normalised == "immediate") return model::SyncPolicy::immediate();
  constexpr std::string_view kIntervalPrefix = "interval:";
  if (normalised.starts_with(kIntervalPrefix)) {
    // Once the prefix matches, the result is final: "interval:abc" gives none and is not tried as
    // JSON.
    return parse_interval_seconds(std::string_view(normalised).substr(kIntervalPrefix.size()));
  }
  // Older versions stored the JSON form.
  auto from_json = model::SyncPolicy::from_json(text);
  if (!from_json) return std::nullopt;
  return *from_json;
}

// Each policy has two accepted spellings, with underscores and run together. Lowering the case
// first lets "PromptAlways" match "promptalways".
std::optional<model::RemoteIngestPolicy> parse_ingest_policy_db_text(std::string_view text) {
  const std::string normalised = util::to_lower_full(util::trim_white_space_view(text));
  if (normalised == "prompt_always" || normalised == "promptalways") return model::RemoteIngestPolicy::PromptAlways;
  if (normalised == "apply_to_local" || normalised == "applytolocal") return model::RemoteIngestPolicy::ApplyToLocal;
  if (normalised == "app_preview_only" || normalised == "apppreviewonly") {
    return model::RemoteIngestPolicy::AppPreviewOnly;
  }
  return std::nullopt;
}

Result<std::optional<model::Project>> ProjectRepository::find_by_id(Database& db, std::string_view id) {
  return find_one(db, "FROM projects WHERE id = ?1", id);
}

// The path is compared as given, with no normalising here, so callers must pass it in the form in
// which it was saved.
Result<std::optional<model::Project>> ProjectRepository::find_by_local_path(Database& db, std::string_view local_path) {
  return find_one(db, "FROM projects WHERE local_path = ?1", local_path);
}

Result<std::optional<model::Project>> ProjectRepository::find_by_canonical_identity(
    Database& db, std::string_view canonical_identity) {
  return find_one(db, "FROM projects WHERE canonical_identity = ?1", canonical_identity);
}

Result<std::vector<model::Project>> ProjectRepository::list_all(Database& db) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectProject) + "FROM projects ORDER BY created_at ASC"));
  return collect_rows(statement, read_project);
}

VoidResult ProjectRepository::insert(Database& db, const model::Project& project) {
  // Comes first, so that an invalid project returns its error before anything is written.
  MQ_TRY_VOID(project.validate());
  MQ_TRY(db.execute(kInsertSqlProject, project.id, project.canonical_identity, project.local_path,
                    project.storage_connection_id, sync_policy_db_text(project.sync_policy),
                    util::format_db_time(project.created_at), util::format_db_time(project.updated_at),
                    optional_db_time(project.paused_until), project.sync_enabled, project.name,
                    model::to_string(project.remote_ingest_policy)));
  return {};
}

// False means that no project has this id; nothing is inserted in that case. updated_at comes from
// the project and not from the clock, so the caller sets it beforehand.
Result<bool> ProjectRepository::update(Database& db, const model::Project& project) {
  MQ_TRY_VOID(project.validate());
  const auto changed =
      MQ_TRY(db.execute(kUpdateSql, project.canonical_identity, project.local_path, project.storage_connection_id,
                        sync_policy_db_text(project.sync_policy), util::format_db_time(project.updated_at),
                        optional_db_time(project.paused_until), project.sync_enabled, project.name,
                        model::to_string(project.remote_ingest_policy), project.id));
  return changed > 0;
}

// Changes two columns without loading the project, so its other values cannot be overwritten by an
// outdated copy. The connection id is not optional here; clearing it takes update(). False again
// means an unknown id.
Result<bool> ProjectRepository::update_storage_connection(Database& db, std::string_view id,
                                                          std::string_view storage_connection_id,
                                                          util::Timestamp updated_at) {
  const auto changed =
      MQ_TRY(db.execute("UPDATE projects SET storage_connection_id = ?1, updated_at = ?2 WHERE id = ?3",
                        storage_connection_id, util::format_db_time(updated_at), id));
  return changed > 0;
}

}  // namespace mq::storage
