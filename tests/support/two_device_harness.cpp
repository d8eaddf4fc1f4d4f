#include "support/two_device_harness.h"

#include "core/model/project.h"
#include "core/provider/icloud_drive/store.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/file_read.h"
#include "core/util/time_format.h"
#include "fakes/in_memory_credential_store.h"
#include "support/connection_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;

// Fixed ids, so a second process opening the same scratch folder finds the same rows.
constexpr std::string_view kConnectionId = "5b0e4b8e-8f7e-4a53-9a43-7d3c2f7d0c11";
constexpr std::string_view kProjectIdA = "0c6f3e43-93a4-4f6e-a1b0-8a4b1c9d2e01";
constexpr std::string_view kProjectIdB = "0c6f3e43-93a4-4f6e-a1b0-8a4b1c9d2e02";
constexpr std::string_view kDeviceIdA = "7d2b8f1e-3c4a-4b5d-8e6f-9a0b1c2d3e0a";
constexpr std::string_view kDeviceIdB = "7d2b8f1e-3c4a-4b5d-8e6f-9a0b1c2d3e0b";

template <typename T>
T must(Result<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().to_debug_text());
  return std::move(*result);
}

void must(VoidResult result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().to_debug_text());
}

}  // namespace

std::string_view shared_store_name(SharedStore store) {
  return store == SharedStore::InMemory ? "InMemory" : "LocalFolder";
}

std::map<std::string, std::string> list_tree(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  if (!fs::exists(folder, error)) return entries;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(folder);
    if (it->is_symlink(error)) {
      entries[relative.generic_string()] = "<link>";
    } else if (it->is_regular_file(error)) {
      auto bytes = util::read_whole_file(it->path());
      entries[relative.generic_string()] = bytes ? *bytes : "<unreadable>";
    } else if (!it->is_directory(error)) {
      entries[relative.generic_string()] = "<other>";
    }
  }
  return entries;
}

void Device::write(std::string_view relative, std::string_view content) const {
  const fs::path path = folder / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string Device::read(std::string_view relative) const {
  auto bytes = util::read_whole_file(folder / relative);
  return bytes ? *bytes : std::string("<missing>");
}

bool Device::has(std::string_view relative) const {
  std::error_code error;
  return fs::exists(fs::symlink_status(folder / relative, error));
}

void Device::remove(std::string_view relative) const {
  std::error_code error;
  fs::remove(folder / relative, error);
}

std::map<std::string, std::string> Device::listing() const {
  return list_tree(folder);
}

TwoDeviceHarness::TwoDeviceHarness(SharedStore store, model::RemoteIngestPolicy policy) : store_(store) {
  scratch_.emplace();
  root_ = scratch_->path();
  a_.name = "a";
  b_.name = "b";
  open_device(a_, true, policy);
  open_device(b_, true, policy);
}

TwoDeviceHarness::TwoDeviceHarness(SharedStore store, const fs::path& root, bool create,
                                   model::RemoteIngestPolicy policy)
    : store_(store), root_(root) {
  a_.name = "a";
  b_.name = "b";
  open_device(a_, create, policy);
  open_device(b_, create, policy);
}

void TwoDeviceHarness::open_device(Device& device, bool create, model::RemoteIngestPolicy policy) {
  const bool is_a = device.name == "a";
  device.data_dir = root_ / ("device-" + device.name);
  device.folder = root_ / ("project-" + device.name);
  device.project_id = std::string(is_a ? kProjectIdA : kProjectIdB);
  fs::create_directories(device.data_dir);
  fs::create_directories(device.folder);
  fs::create_directories(store_folder());

  service::CoreServiceParts parts{std::make_shared<InMemoryCredentialStore>(), {}};
  parts.store_constructors.github = [remote = remote_](provider::GitHubClient, provider::StoreArguments) {
    return std::make_unique<InMemoryStorageProvider>(remote);
  };
  device.container.emplace(
      must(service::CoreServiceContainer::create(
               {device.data_dir / "marrowquill.db", std::string(is_a ? kDeviceIdA : kDeviceIdB)}, std::move(parts)),
           "open device database"));
  if (!create) return;

  const model::ProviderType type =
      store_ == SharedStore::InMemory ? model::ProviderType::GitHub : model::ProviderType::ICloudDrive;
  const std::optional<std::string> destination =
      store_ == SharedStore::InMemory ? std::nullopt : std::optional<std::string>(store_folder().string());
  model::Project project;
  project.id = device.project_id;
  project.name = "Notes";
  project.canonical_identity = project_key_;
  project.local_path = device.folder.string();
  project.storage_connection_id = std::string(kConnectionId);
  project.sync_enabled = true;
  project.remote_ingest_policy = policy;
  project.created_at = project.updated_at = util::now_utc();
  must(device.core().with_database([&](storage::Database& db) -> VoidResult {
    MQ_TRY_VOID(insert_connection_row(db, kConnectionId, type, true, destination));
    return storage::ProjectRepository::insert(db, project);
  }),
       "register the shared project");
}

Result<model::CommitResult> TwoDeviceHarness::sync(Device& device) {
  return service::SyncService::sync_project(device.core(), device.project_id, std::nullopt);
}

void TwoDeviceHarness::converge() {
  for (Device* device : {&a_, &b_, &a_}) {
    auto result = sync(*device);
    ASSERT_TRUE(result.has_value()) << device->name << ": " << result.error().to_debug_text();
    ASSERT_EQ(result->status, model::SyncActivityStatus::Success) << device->name << ": " << result->message;
  }
}

void TwoDeviceHarness::start_with(const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) a_.write(path, content);
  converge();
}

void TwoDeviceHarness::set_policy(Device& device, model::RemoteIngestPolicy policy) {
  must(device.core().with_database([&](storage::Database& db) -> VoidResult {
    auto project = MQ_TRY(storage::ProjectRepository::find_by_id(db, device.project_id));
    if (!project) return fail(AppError::not_found("harness project is gone"));
    project->remote_ingest_policy = policy;
    MQ_TRY(storage::ProjectRepository::update(db, *project));
    return {};
  }),
       "set the ingest policy");
}

std::map<std::string, std::string> TwoDeviceHarness::remote_files() const {
  if (store_ == SharedStore::InMemory) {
    const auto found = remote_->files.find(project_key_);
    return found == remote_->files.end() ? std::map<std::string, std::string>() : found->second;
  }
  auto files = store_listing();
  files.erase("manifest.json");
  return files;
}

std::optional<model::CloudManifest> TwoDeviceHarness::remote_manifest() const {
  if (store_ == SharedStore::InMemory) {
    const auto found = remote_->manifests.find(project_key_);
    if (found == remote_->manifests.end()) return std::nullopt;
    return found->second;
  }
  return must(provider::read_icloud_manifest(store_folder(), project_key_), "read the store's manifest");
}

std::map<std::string, std::string> TwoDeviceHarness::store_listing() const {
  return list_tree(store_folder() / "projects" / project_key_);
}

}  // namespace mq::testing
