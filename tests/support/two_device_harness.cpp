#include "support/two_device_harness.h"

#include "core/model/project.h"
#include "core/provider/dropbox/auth.h"
#include "core/provider/dropbox/store.h"
#include "core/provider/github/layout.h"
#include "core/provider/github/store.h"
#include "core/provider/google_drive/auth.h"
#include "core/provider/google_drive/store.h"
#include "core/provider/icloud_drive/store.h"
#include "core/provider/keyring.h"
#include "core/service/sync/sync_service.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "core/util/time_format.h"
#include "fakes/in_memory_credential_store.h"
#include "support/connection_rows.h"
#include "support/waiting.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <ranges>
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

constexpr std::string_view kDropboxToken = "dropbox-token";
constexpr std::string_view kGitHubOwner = "acme";
constexpr std::string_view kGitHubRepository = "context";
constexpr std::string_view kDriveToken = "drive-token";
constexpr std::string_view kDropboxAccount =
    R"({"account_id":"dbid:1","name":{"display_name":"Ada"},"email":"ada@example.com"})";

}  // namespace

std::string_view shared_store_name(SharedStore store) {
  switch (store) {
    case SharedStore::InMemory:
      return "InMemory";
    case SharedStore::LocalFolder:
      return "LocalFolder";
    case SharedStore::Dropbox:
      return "Dropbox";
    case SharedStore::GoogleDrive:
      return "GoogleDrive";
    case SharedStore::GitHub:
      return "GitHub";
  }
  return "Unknown";
}

namespace {

model::ProviderType provider_type_of(SharedStore store) {
  switch (store) {
    case SharedStore::InMemory:
      return model::ProviderType::GitHub;
    case SharedStore::LocalFolder:
      return model::ProviderType::ICloudDrive;
    case SharedStore::Dropbox:
      return model::ProviderType::Dropbox;
    case SharedStore::GoogleDrive:
      return model::ProviderType::GoogleDrive;
    case SharedStore::GitHub:
      return model::ProviderType::GitHub;
  }
  return model::ProviderType::GitHub;
}

provider::OAuthCredentials token_credentials(std::string_view token) {
  return provider::OAuthCredentials::from_supplied_tokens(std::string(token), std::nullopt, "Bearer", std::nullopt,
                                                          std::nullopt);
}

}  // namespace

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

SharedService SharedService::for_store(SharedStore store) {
  SharedService service;
  if (store == SharedStore::Dropbox) {
    service.dropbox = std::make_shared<FakeDropbox>();
    service.dropbox->set_account_json(std::string(kDropboxAccount));
    service.dropbox->accept_token(std::string(kDropboxToken));
  }
  if (store == SharedStore::GoogleDrive) {
    service.drive = std::make_shared<FakeGoogleDrive>();
    service.drive->accept_token(std::string(kDriveToken));
  }
  if (store == SharedStore::GitHub) {
    service.github = std::make_shared<FakeGitHub>();
    service.github->add_token(std::string(FakeGitHub::kToken));
    service.github->add_repository(kGitHubOwner, kGitHubRepository);
    service.github->seed_commit(
        kGitHubOwner, kGitHubRepository,
        {{std::string(provider::github::kSentinelPath), std::string(provider::github::kSentinelContent)}});
  }
  return service;
}

bool SharedService::wait_until_idle() const {
  return wait_until(
      [this] { return (!dropbox || dropbox->idle()) && (!drive || drive->idle()) && (!github || github->idle()); },
      "the loopback service serves no connection");
}

void SharedService::fail_requests(const RequestFaultSource& source) const {
  if (dropbox) dropbox->fail_requests(source);
  if (drive) drive->fail_requests(source);
  if (github) github->fail_requests(source);
}

TwoDeviceHarness::TwoDeviceHarness(SharedStore store, model::RemoteIngestPolicy policy)
    : store_(store), service_(SharedService::for_store(store)) {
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

TwoDeviceHarness::TwoDeviceHarness(SharedStore store, const fs::path& root, bool create, SharedService service,
                                   DeviceSettings a_settings, DeviceSettings b_settings)
    : store_(store), root_(root), service_(std::move(service)) {
  a_.name = "a";
  b_.name = "b";
  open_device(a_, create, model::RemoteIngestPolicy::ApplyToLocal, a_settings);
  open_device(b_, create, model::RemoteIngestPolicy::ApplyToLocal, b_settings);
}

void TwoDeviceHarness::open_device(Device& device, bool create, model::RemoteIngestPolicy policy,
                                   const DeviceSettings& settings) {
  const bool is_a = device.name == "a";
  device.data_dir = root_ / ("device-" + device.name);
  device.folder = root_ / ("project-" + device.name);
  device.project_id = std::string(is_a ? kProjectIdA : kProjectIdB);
  fs::create_directories(device.data_dir);
  // A project folder holds more than the files it synchronises (its code at least): one that
  // holds nothing at all is taken for a disk that is not mounted, and refused.
  fs::create_directories(device.folder / "src");
  fs::create_directories(store_folder());

  auto credentials = std::make_shared<InMemoryCredentialStore>();
  service::CoreServiceParts parts{credentials, {}};
  const auto hooked = [hooks = device.store_hooks](std::unique_ptr<provider::StorageProvider> store) {
    return std::unique_ptr<provider::StorageProvider>(std::make_unique<HookedStore>(std::move(store), hooks));
  };
  if (store_ == SharedStore::GitHub) {
    parts.store_constructors.github = [hooked](provider::GitHubClient client, provider::StoreArguments arguments) {
      return hooked(provider::github::github_store_constructor()(std::move(client), std::move(arguments)));
    };
  } else {
    parts.store_constructors.github = [remote = remote_, hooked](provider::GitHubClient, provider::StoreArguments) {
      return hooked(std::make_unique<InMemoryStorageProvider>(remote));
    };
  }
  parts.store_constructors.local_folder = [ops = device.store_ops, hooked](provider::StoreArguments arguments) {
    return hooked(std::make_unique<provider::ICloudDriveProvider>(provider::ICloudDriveProvider::create(
        arguments.connection_id, arguments.destination_path.value_or(""), *ops, arguments.manifest_cache)));
  };
  parts.store_constructors.dropbox = [hooked](provider::DropboxConfig config, provider::StoreArguments arguments) {
    return hooked(provider::dropbox::make_dropbox_store(std::move(config), std::move(arguments)));
  };
  parts.store_constructors.google_drive = [hooked](provider::GoogleDriveConfig config,
                                                   provider::StoreArguments arguments) {
    return hooked(provider::google_drive::google_drive_store_constructor()(std::move(config), std::move(arguments)));
  };
  parts.file_ops = device.writer_ops;
  parts.sync_wait_bound = settings.sync_wait_bound;
  parts.tree_entry_limit = settings.tree_entry_limit;
  const auto skewed = [offset = settings.clock_offset] {
    return util::now_utc() + std::chrono::duration_cast<util::TimestampDuration>(offset);
  };
  // The clients' own settings, only with the time they wait for an answer shortened and the
  // answers they read made smaller.
  const bool own_clients = settings.request_timeout || settings.max_answer_bytes;
  const auto http_client = [&](provider::http::HttpSettings http) {
    if (settings.request_timeout) http.total_timeout = *settings.request_timeout;
    if (settings.max_answer_bytes) http.max_response_body_bytes = *settings.max_answer_bytes;
    return provider::http::HttpClient::create(std::move(http));
  };
  if (own_clients) {
    parts.client_settings.github.transport = http_client(provider::github_http_settings());
    parts.client_settings.google_drive.client = http_client(provider::hosted_store_http_settings());
  }
  if (service_.dropbox) {
    parts.client_settings.dropbox = service_.dropbox->config();
    if (own_clients) parts.client_settings.dropbox.client = http_client(provider::hosted_store_http_settings());
    parts.client_settings.dropbox.clock = skewed;
    parts.client_settings.dropbox.push_lock.idle = settings.push_lock_idle;
    must(provider::store_oauth_credentials(*credentials, provider::kCredentialService,
                                           provider::dropbox::dropbox_credential_account(kConnectionId),
                                           token_credentials(kDropboxToken)),
         "store the Dropbox token");
  }
  if (service_.github) {
    parts.client_settings.github.api_base = service_.github->base_url();
    parts.client_settings.github.web_base = service_.github->base_url();
    must(credentials->store_secret(provider::kCredentialService, provider::github_credential_account(kConnectionId),
                                   FakeGitHub::kToken),
         "store the GitHub token");
  }
  if (service_.drive) {
    parts.client_settings.google_drive.api_base_url = service_.drive->base_url();
    parts.client_settings.google_drive.oauth_base_url = service_.drive->base_url();
    parts.client_settings.google_drive.clock = skewed;
    parts.client_settings.google_drive.push_lock.idle = settings.push_lock_idle;
    parts.client_settings.google_drive.pause = [](std::chrono::milliseconds) {};
    must(provider::store_oauth_credentials(*credentials, provider::kCredentialService,
                                           provider::google_drive::gdrive_credential_account(kConnectionId),
                                           token_credentials(kDriveToken)),
         "store the Google Drive token");
  }
  device.container.emplace(
      must(service::CoreServiceContainer::create(
               {device.data_dir / "marrowquill.db", std::string(is_a ? kDeviceIdA : kDeviceIdB)}, std::move(parts)),
           "open device database"));
  if (!create) return;

  const model::ProviderType type = provider_type_of(store_);
  std::optional<std::string> destination;
  if (store_ == SharedStore::LocalFolder) destination = store_folder().string();
  if (store_ == SharedStore::GitHub) destination = fmt::format("{}/{}", kGitHubOwner, kGitHubRepository);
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

std::optional<std::string> TwoDeviceHarness::stored_at(const std::string& path) const {
  const auto files = remote_files();
  const auto found = files.find(path);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, std::string> TwoDeviceHarness::remote_files() const {
  if (store_ == SharedStore::InMemory) {
    const auto found = remote_->files.find(project_key_);
    return found == remote_->files.end() ? std::map<std::string, std::string>() : found->second;
  }
  auto files = store_listing();
  files.erase("manifest.json");
  files.erase("manifest.json.lock");
  return files;
}

std::optional<model::CloudManifest> TwoDeviceHarness::remote_manifest() const {
  if (store_ == SharedStore::InMemory) {
    const auto found = remote_->manifests.find(project_key_);
    if (found == remote_->manifests.end()) return std::nullopt;
    return found->second;
  }
  if (store_ == SharedStore::LocalFolder) {
    return must(provider::read_icloud_manifest(store_folder(), project_key_), "read the store's manifest");
  }
  const auto listing = store_listing();
  const auto found = listing.find("manifest.json");
  if (found == listing.end()) return std::nullopt;
  return must(model::CloudManifest::from_json(found->second), "read the store's manifest");
}

std::map<std::string, std::string> TwoDeviceHarness::store_listing() const {
  switch (store_) {
    case SharedStore::InMemory:
      return remote_files();
    case SharedStore::LocalFolder:
      return list_tree(store_folder() / "projects" / project_key_);
    case SharedStore::Dropbox:
      return service_.dropbox->files_under("/projects/" + project_key_);
    case SharedStore::GoogleDrive: {
      // The destination folder, then one folder per segment of the project key.
      const auto roots = service_.drive->children("root", "Marrowquill");
      if (roots.empty()) return {};
      std::string folder = roots.front().id;
      for (const auto segment : std::views::split(std::string_view(project_key_), '/')) {
        const auto found = service_.drive->children(folder, std::string(std::string_view(segment)));
        if (found.empty()) return {};
        folder = found.front().id;
      }
      return service_.drive->files_below(folder);
    }
    case SharedStore::GitHub: {
      const auto head = service_.github->head(kGitHubOwner, kGitHubRepository);
      if (!head) return {};
      const std::string prefix =
          must(provider::github::github_project_prefix(project_key_), "the project's prefix") + "/";
      std::map<std::string, std::string> files;
      for (const auto& [path, bytes] : service_.github->files_at(kGitHubOwner, kGitHubRepository, *head)) {
        if (path.starts_with(prefix)) files[path.substr(prefix.size())] = bytes;
      }
      return files;
    }
  }
  return {};
}

bool pass_of_a_killed(const fs::path& root, const std::function<void(Device&)>& arm) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    TwoDeviceHarness harness(SharedStore::LocalFolder, root, false);
    arm(harness.a());
    (void)harness.sync(harness.a());
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

void expect_store_consistent(const TwoDeviceHarness& harness) {
  const auto manifest = harness.remote_manifest();
  ASSERT_TRUE(manifest.has_value()) << "the store has no manifest";
  std::map<std::string, std::string> listed;
  for (const auto& entry : manifest->tracked_resources) listed[entry.relative_path] = entry.hash;
  std::map<std::string, std::string> held;
  for (const auto& [path, bytes] : harness.remote_files()) held[path] = util::compute_content_hash(bytes);
  EXPECT_EQ(listed, held);
}

}  // namespace mq::testing
