#include "fakes/in_memory_storage_provider.h"

#include <fmt/format.h>

#include "core/checks/validation.h"
#include "core/util/content_hash.h"

namespace mq::testing {
namespace {

constexpr std::string_view kManifestFile = "manifest.json";

// Runs a hook stored in the remote with the hook slot emptied for the call, so the hook can
// set a successor (or itself again) without destroying the function that is running.
template <typename Hook, typename... Args>
void run_hook(Hook& slot, Args&&... args) {
  if (!slot) return;
  Hook hook = std::move(slot);
  slot = nullptr;
  hook(std::forward<Args>(args)...);
  if (!slot) slot = std::move(hook);
}

}  // namespace

std::string InMemoryRemote::revision_text() const {
  return fmt::format("rev-{}", revision);
}

void InMemoryRemote::land_held_write() {
  if (!held) return;
  const HeldWrite write = std::move(*held);
  held.reset();
  const std::string& path = provider::relative_path_of(write.change);
  if (const auto* upsert = std::get_if<provider::UpsertChange>(&write.change)) {
    if (path == kManifestFile) {
      auto manifest = model::CloudManifest::from_json(upsert->content);
      if (manifest) manifests.insert_or_assign(write.project_key, std::move(*manifest));
    } else {
      files[write.project_key].insert_or_assign(path, upsert->content);
    }
  } else {
    files[write.project_key].erase(path);
  }
  ++revision;
}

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
  ++remote_->manifest_reads;
  std::optional<model::CloudManifest> copy;
  if (const auto found = remote_->manifests.find(std::string(project_key)); found != remote_->manifests.end()) {
    copy = found->second;
  }
  baselines_.insert_or_assign(std::string(project_key), copy);
  run_hook(remote_->after_manifest_read, *remote_);
  return copy;
}

VoidResult InMemoryStorageProvider::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  MQ_TRY_VOID(require_connected());
  MQ_TRY_VOID(manifest.validate());
  MQ_TRY(push_changes(project_key, {provider::UpsertChange{std::string(kManifestFile),
                                                           MQ_TRY(manifest.to_json_pretty()), std::nullopt}}));
  return {};
}

Result<std::string> InMemoryStorageProvider::read_resource(std::string_view project_key,
                                                           std::string_view relative_path) {
  MQ_TRY_VOID(require_connected());
  run_hook(remote_->before_resource_read, *remote_, std::string(relative_path));
  if (remote_->failing_paths.contains(std::string(relative_path))) {
    return fail(provider::provider_error(fmt::format("In-memory store cannot read '{}'", relative_path)));
  }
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
  if (remote_->next_push_failure) {
    AppError failure = std::move(*remote_->next_push_failure);
    remote_->next_push_failure.reset();
    return fail(std::move(failure));
  }
  // Everything is checked before anything is applied: a batch lands whole or not at all.
  std::optional<model::CloudManifest> pushed_manifest;
  for (const auto& change : changes) {
    const std::string& path = provider::relative_path_of(change);
    MQ_TRY(checks::validate_relative_path(path));
    if (remote_->failing_paths.contains(path)) {
      return fail(provider::provider_error(fmt::format("In-memory store cannot write '{}'", path)));
    }
    const auto* upsert = std::get_if<provider::UpsertChange>(&change);
    if (upsert != nullptr && path == kManifestFile)
      pushed_manifest = MQ_TRY(model::CloudManifest::from_json(upsert->content));
  }
  const std::string key(project_key);
  if (const auto planned = baselines_.find(key); pushed_manifest && planned != baselines_.end()) {
    const auto current = remote_->manifests.find(key);
    const std::optional<model::CloudManifest> now =
        current == remote_->manifests.end() ? std::nullopt : std::optional<model::CloudManifest>(current->second);
    if (now != planned->second)
      return fail(provider::lost_push_race_error(project_key, "was changed by another device"));
  }
  remote_->pushed_batches.push_back(changes);
  auto& tree = remote_->files[std::string(project_key)];
  provider::PushOutcome outcome;
  for (const auto& change : changes) {
    const std::string& path = provider::relative_path_of(change);
    if (remote_->hold_write_of == path) {
      remote_->hold_write_of.reset();
      remote_->held = InMemoryRemote::HeldWrite{key, change};
      ++remote_->revision;
      return fail(provider::write_in_doubt_error(project_key, path, provider::provider_error("held by the store")));
    }
    if (const auto* upsert = std::get_if<provider::UpsertChange>(&change)) {
      // The manifest is the store's own record, kept apart from the files.
      if (path != kManifestFile && !remote_->lose_uploads) tree.insert_or_assign(path, upsert->content);
    } else {
      tree.erase(path);
    }
    outcome.applied_paths.push_back(path);
  }
  if (pushed_manifest) {
    baselines_.insert_or_assign(key, *pushed_manifest);
    remote_->manifests.insert_or_assign(key, std::move(*pushed_manifest));
  }
  ++remote_->revision;
  outcome.new_revision = remote_->revision_text();
  return outcome;
}

VoidResult InMemoryStorageProvider::delete_resources(std::string_view project_key,
                                                     const std::vector<std::string>& relative_paths) {
  MQ_TRY_VOID(require_connected());
  auto& tree = remote_->files[std::string(project_key)];
  for (const auto& path : relative_paths) tree.erase(path);
  return {};
}

Result<std::vector<std::string>> InMemoryStorageProvider::list_resources(std::string_view project_key) {
  MQ_TRY_VOID(require_connected());
  std::vector<std::string> paths;
  if (const auto project = remote_->files.find(std::string(project_key)); project != remote_->files.end()) {
    for (const auto& [path, bytes] : project->second) paths.push_back(path);
  }
  return paths;
}

Result<std::vector<std::string>> InMemoryStorageProvider::discover_workspaces() {
  MQ_TRY_VOID(require_connected());
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : remote_->manifests) keys.push_back(key);
  return keys;
}

}  // namespace mq::testing
