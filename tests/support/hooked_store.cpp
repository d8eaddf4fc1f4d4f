#include "support/hooked_store.h"

#include <utility>

namespace mq::testing {
namespace {

void fire_store_hook(std::function<void()>& slot) {
  if (!slot) return;
  auto hook = std::exchange(slot, nullptr);
  hook();
}

}  // namespace

Result<std::optional<model::CloudManifest>> HookedStore::read_manifest(std::string_view project_key) {
  auto manifest = inner_->read_manifest(project_key);
  fire_store_hook(hooks_->after_read_manifest);
  return manifest;
}

VoidResult HookedStore::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  fire_store_hook(hooks_->before_push);
  return inner_->write_manifest(project_key, manifest);
}

Result<provider::PushOutcome> HookedStore::push_changes(std::string_view project_key,
                                                        const std::vector<provider::RemoteChange>& changes) {
  fire_store_hook(hooks_->before_push);
  return inner_->push_changes(project_key, changes);
}

Result<provider::PushOutcome> HookedStore::push_changes_with_manifest(
    std::string_view project_key, const std::vector<provider::RemoteChange>& changes,
    std::shared_ptr<const model::CloudManifest> manifest) {
  fire_store_hook(hooks_->before_push);
  return inner_->push_changes_with_manifest(project_key, changes, std::move(manifest));
}

}  // namespace mq::testing
