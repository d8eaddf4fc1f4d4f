#include "support/hooked_store.h"

#include <utility>

namespace mq::testing {
namespace {

void fire_store_hook(std::function<void()>& slot) {
  if (!slot) return;
  auto hook = std::exchange(slot, nullptr);
  hook();
}

// The refusal the device's hooks give a push beginning now, if any.
std::optional<AppError> push_refusal(const StoreHooks& hooks) {
  if (!hooks.refuse_push) return std::nullopt;
  return hooks.refuse_push();
}

}  // namespace

Result<std::optional<model::CloudManifest>> HookedStore::read_manifest(std::string_view project_key) {
  auto manifest = inner_->read_manifest(project_key);
  fire_store_hook(hooks_->after_read_manifest);
  return manifest;
}

VoidResult HookedStore::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  fire_store_hook(hooks_->before_push);
  if (auto refused = push_refusal(*hooks_)) return fail(std::move(*refused));
  return inner_->write_manifest(project_key, manifest);
}

Result<provider::PushOutcome> HookedStore::push_changes(std::string_view project_key,
                                                        const std::vector<provider::RemoteChange>& changes) {
  fire_store_hook(hooks_->before_push);
  if (auto refused = push_refusal(*hooks_)) return fail(std::move(*refused));
  return inner_->push_changes(project_key, changes);
}

Result<provider::PushOutcome> HookedStore::push_changes_with_manifest(
    std::string_view project_key, const std::vector<provider::RemoteChange>& changes,
    std::shared_ptr<const model::CloudManifest> manifest) {
  fire_store_hook(hooks_->before_push);
  if (auto refused = push_refusal(*hooks_)) return fail(std::move(*refused));
  return inner_->push_changes_with_manifest(project_key, changes, std::move(manifest));
}

}  // namespace mq::testing
