#include "support/sync_project.h"

#include "core/model/file_state.h"
#include "core/model/tracked_context.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/util/content_hash.h"
#include "core/util/time_format.h"

#include <stdexcept>

namespace mq::testing {

namespace {

template <typename T>
T value_or_throw(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().to_debug_text());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace

SyncProject::SyncProject(service::CoreServiceParts parts) : root_(dir_.path() / "project") {
  // A project folder holds more than the files it synchronises (its code at least): one that
  // holds nothing at all is taken for a disk that is not mounted, and refused.
  std::filesystem::create_directories(root_ / "src");
  container_.emplace(value_or_throw(service::CoreServiceContainer::create(
      {dir_.path() / "marrowquill.db", std::string(kDeviceId)}, std::move(parts))));
  project_.id = std::string(kProjectId);
  project_.name = "project";
  project_.local_path = root_.string();
  project_.created_at = project_.updated_at = util::now_utc();
  value_or_throw(container_->with_database(
      [&](storage::Database& db) { return storage::ProjectRepository::insert(db, project_); }));
}

std::string SyncProject::write(std::string_view relative_path, std::string_view content) const {
  dir_.write("project/" + std::string(relative_path), content);
  return util::compute_content_hash(content);
}

void SyncProject::add_file_state(std::string_view relative_path, std::optional<std::string> local_hash,
                                 std::optional<std::string> base_hash, std::optional<std::string> remote_version) {
  auto state =
      value_or_throw(model::FileState::create(kProjectId, relative_path, std::move(local_hash), std::move(base_hash),
                                              std::move(remote_version), util::now_utc()));
  value_or_throw(container_->with_database(
      [&](storage::Database& db) { return storage::FileStateRepository::upsert(db, state); }));
}

void SyncProject::add_pending(std::string_view relative_path, model::ChangeType type,
                              std::optional<std::string> content_hash) {
  auto change = value_or_throw(model::PendingChange::create(kProjectId, relative_path, type, std::move(content_hash)));
  value_or_throw(container_->with_database(
      [&](storage::Database& db) { return storage::PendingQueueRepository::insert(db, change); }));
}

void SyncProject::add_tracked(std::string_view relative_path) {
  auto tracked = value_or_throw(model::TrackedContext::create(kProjectId, relative_path));
  value_or_throw(container_->with_database(
      [&](storage::Database& db) { return storage::TrackedContextRepository::insert(db, tracked); }));
}

void SyncProject::exec(std::string_view sql) {
  value_or_throw(container_->with_database([&](storage::Database& db) { return db.execute_batch(sql); }));
}

std::string SyncProject::query_text(std::string_view sql) {
  return value_or_throw(container_->with_database([&](storage::Database& db) -> Result<std::string> {
    auto statement = MQ_TRY(db.prepare(sql));
    const bool has_row = MQ_TRY(statement.step());
    if (!has_row) return fail(ErrorCode::NotFound, "query yielded no row");
    if (auto text = statement.lenient_text(0)) return *text;
    if (auto number = statement.lenient_integer(0)) return std::to_string(*number);
    return std::string("NULL");
  }));
}

model::CloudManifest SyncProject::manifest(const std::vector<std::pair<std::string, std::string>>& resources) {
  auto manifest = value_or_throw(model::CloudManifest::create("github.com/acme/project", "project", kDeviceId));
  for (const auto& [path, hash] : resources) {
    model::ManifestResource resource;
    resource.relative_path = path;
    resource.resource_type = model::ContextResourceType::file();
    resource.hash = hash;
    resource.size_bytes = 1;
    resource.modified_at = util::now_utc();
    manifest.tracked_resources.push_back(std::move(resource));
  }
  return manifest;
}

}  // namespace mq::testing
