#pragma once

#include "core/provider/traits.h"

#include <functional>
#include <memory>
#include <optional>

namespace mq::testing {

// Hooks at the calls of a device's store: each runs once, then is spent unless it sets itself
// (or a successor) again.
struct StoreHooks {
  // After a manifest read has its answer, before the caller sees it.
  std::function<void()> after_read_manifest;
  // As a push begins, before the store writes anything.
  std::function<void()> before_push;
  // Asked as a push begins, after before_push: an error refuses the push before the store writes
  // anything (a store that is down). Never spent.
  std::function<std::optional<AppError>()> refuse_push;
};

// A store that hands every call to the real one, running the device's hooks at them: another
// device's pass between a caller's manifest read and its push, for one.
class HookedStore final : public provider::StorageProvider {
 public:
  HookedStore(std::unique_ptr<provider::StorageProvider> inner, std::shared_ptr<StoreHooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

  provider::ProviderCapabilities capabilities() const override { return inner_->capabilities(); }
  VoidResult connect() override { return inner_->connect(); }
  VoidResult disconnect() override { return inner_->disconnect(); }
  Result<provider::ConnectionHealth> health_check() override { return inner_->health_check(); }
  bool folds_name_case() override { return inner_->folds_name_case(); }
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) override;
  VoidResult write_manifest(std::string_view project_key, const model::CloudManifest& manifest) override;
  Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override {
    return inner_->read_resource(project_key, relative_path);
  }
  Result<std::string> read_listed_resource(std::string_view project_key, std::string_view relative_path,
                                           std::string_view listed_hash) override {
    return inner_->read_listed_resource(project_key, relative_path, listed_hash);
  }
  void expect_reads(std::string_view project_key, const std::vector<std::string>& relative_paths) override {
    inner_->expect_reads(project_key, relative_paths);
  }
  Result<provider::PushOutcome> push_changes(std::string_view project_key,
                                             const std::vector<provider::RemoteChange>& changes) override;
  Result<provider::PushOutcome> push_changes_with_manifest(
      std::string_view project_key, const std::vector<provider::RemoteChange>& changes,
      std::shared_ptr<const model::CloudManifest> manifest) override;
  VoidResult delete_resources(std::string_view project_key, const std::vector<std::string>& relative_paths) override {
    return inner_->delete_resources(project_key, relative_paths);
  }
  Result<std::vector<std::string>> list_resources(std::string_view project_key) override {
    return inner_->list_resources(project_key);
  }
  Result<bool> is_context_store_initialized() override { return inner_->is_context_store_initialized(); }
  VoidResult initialize_context_store() override { return inner_->initialize_context_store(); }
  Result<std::vector<std::string>> discover_workspaces() override { return inner_->discover_workspaces(); }

 private:
  std::unique_ptr<provider::StorageProvider> inner_;
  std::shared_ptr<StoreHooks> hooks_;
};

}  // namespace mq::testing
