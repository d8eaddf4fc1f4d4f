#include "fakes/in_memory_storage_provider.h"

#include <fmt/format.h>

#include "core/domain/content_hash.h"
#include "core/domain/validation.h"

namespace mq::testing {

provider::ProviderCapabilities InMemoryStorageProvider::capabilities() const {
  return {.supports_batch_atomic_commit = true};
}

VoidResult InMemoryStorageProvider::connect() {
  ++remote_->connect_calls;
  if (remote_->connect_failure) return fail(*remote_->connect_failure);
  connected_ = true;
  return {};
}

VoidResult InMemoryStorageProvider::disconnect() {
  connected_ = false;
  return {};
}

Result<provider::ConnectionHealth> InMemoryStorageProvider::health_check() {
  if (!connected_) return provider::ConnectionHealth{provider::ConnectionHealthState::Disconnected, std::nullopt, {}};
  return provider::ConnectionHealth{provider::ConnectionHealthState::Healthy, std::nullopt, 0};
}

VoidResult InMemoryStorageProvider::require_connected() const {
  if (!connected_) return fail(provider::provider_error("In-memory store is not connected"));
  return {};
}

Result<std::optional<model::CloudManifest>> InMemoryStorageProvider::read_manifest(std::string_view project_key) {
  MQ_TRY_VOID(require_connected());
  const auto found = remote_->manifests.find(std::string(project_key));
  if (found == remote_->manifests.end()) return std::optional<model::CloudManifest>();
  return std::optional<model::CloudManifest>(found->second);
}

VoidResult InMemoryStorageProvider::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  MQ_TRY_VOID(require_connected());
  MQ_TRY_VOID(manifest.validate());
  remote_->manifests.insert_or_assign(std::string(project_key), manifest);
  return {};
}

Result<std::string> InMemoryStorageProvider::read_resource(std::string_view project_key,
                                                           std::string_view relative_path) {
  MQ_TRY_VOID(require_connected());
  const auto project = remote_->files.find(std::string(project_key));
  if (project != remote_->files.end()) {
    const auto file = project->second.find(std::string(relative_path));
    if (file != project->second.end()) return file->second;
  }
  return fail(AppError::not_found(fmt::format("Resource '{}' not found in project '{}'", relative_path, project_key)));
}

Result<provider::PushOutcome> InMemoryStorageProvider::push_changes(
    std::string_view project_key, const std::vector<provider::RemoteChange>& changes) {
  MQ_TRY_VOID(require_connected());
  if (remote_->on_push) remote_->on_push();
  for (const auto& change : changes) MQ_TRY(domain::validate_relative_path(provider::relative_path_of(change)));
  remote_->pushed_batches.push_back(changes);
  auto& tree = remote_->files[std::string(project_key)];
  provider::PushOutcome outcome;
  for (const auto& change : changes) {
    if (const auto* upsert = std::get_if<provider::UpsertChange>(&change)) {
      tree.insert_or_assign(upsert->relative_path, upsert->content);
      outcome.new_revision = domain::compute_content_hash(upsert->content);
    } else {
      tree.erase(provider::relative_path_of(change));
    }
    outcome.applied_paths.push_back(provider::relative_path_of(change));
  }
  return outcome;
}

VoidResult InMemoryStorageProvider::delete_resources(std::string_view project_key,
                                                     const std::vector<std::string>& relative_paths) {
  MQ_TRY_VOID(require_connected());
  auto& tree = remote_->files[std::string(project_key)];
  for (const auto& path : relative_paths) tree.erase(path);
  return {};
}

Result<std::vector<std::string>> InMemoryStorageProvider::discover_workspaces() {
  MQ_TRY_VOID(require_connected());
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : remote_->manifests) keys.push_back(key);
  return keys;
}

}  // namespace mq::testing
