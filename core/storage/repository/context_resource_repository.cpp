#include "core/storage/repository/context_resource_repository.h"

#include "core/storage/row_values.h"

namespace mq::storage {

namespace {

constexpr std::string_view kSelectContextResource = R"sql(
SELECT id, project_id, relative_path, resource_type, content_hash, size_bytes,
       is_active, metadata_json, created_at, updated_at
)sql";

constexpr std::string_view kUpsertSqlContextResource = R"sql(
INSERT INTO context_resources (
    id, project_id, relative_path, resource_type, content_hash, size_bytes,
    is_active, metadata_json, created_at, updated_at
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
ON CONFLICT(project_id, relative_path) DO UPDATE SET
    resource_type = excluded.resource_type,
    content_hash = excluded.content_hash,
    size_bytes = excluded.size_bytes,
    is_active = excluded.is_active,
    metadata_json = excluded.metadata_json,
    updated_at = excluded.updated_at)sql";

Result<model::ContextResource> read_resource(const Statement& row) {
  model::ContextResource resource;
  resource.id = MQ_TRY(row.text(0));
  resource.project_id = MQ_TRY(row.text(1));
  resource.relative_path = MQ_TRY(row.text(2));
  const auto type_text = MQ_TRY(row.text(3));
  resource.content_hash = MQ_TRY(row.optional_text(4));
  resource.size_bytes = MQ_TRY(row.optional_integer(5));
  resource.is_active = MQ_TRY(row.flag(6));
  resource.metadata_json = MQ_TRY(row.optional_text(7));
  resource.created_at = time_or_now(MQ_TRY(row.text(8)));
  resource.updated_at = time_or_now(MQ_TRY(row.text(9)));
  resource.resource_type = model::ContextResourceType::parse(type_text).value_or(model::ContextResourceType::file());
  return resource;
}

}  // namespace

Result<std::optional<model::ContextResource>> ContextResourceRepository::find(Database& db, std::string_view project_id,
                                                                              std::string_view relative_path) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectContextResource) +
                                     "FROM context_resources WHERE project_id = ?1 AND relative_path = ?2"));
  MQ_TRY_VOID(statement.bind_all(project_id, relative_path));
  return first_row(statement, read_resource);
}

Result<std::vector<model::ContextResource>> ContextResourceRepository::list_for_project(Database& db,
                                                                                        std::string_view project_id) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectContextResource) +
                                     "FROM context_resources WHERE project_id = ?1 ORDER BY relative_path ASC"));
  MQ_TRY_VOID(statement.bind_all(project_id));
  return collect_rows(statement, read_resource);
}

VoidResult ContextResourceRepository::upsert(Database& db, const model::ContextResource& resource) {
  MQ_TRY_VOID(resource.validate());
  // Once per manifest entry a discovery records: kept prepared.
  MQ_TRY(db.execute_cached(kUpsertSqlContextResource, resource.id, resource.project_id, resource.relative_path,
                           resource.resource_type.to_db_text(), resource.content_hash, resource.size_bytes,
                           resource.is_active, resource.metadata_json, util::format_db_time(resource.created_at),
                           util::format_db_time(resource.updated_at)));
  return {};
}

Result<bool> ContextResourceRepository::remove(Database& db, std::string_view project_id,
                                               std::string_view relative_path) {
  return MQ_TRY(db.execute("DELETE FROM context_resources WHERE project_id = ?1 AND relative_path = ?2", project_id,
                           relative_path)) > 0;
}

}  // namespace mq::storage
