#pragma once

#include "core/model/cloud_manifest.h"
#include "core/model/remote_ingest_policy.h"
#include "core/model/sync_plan.h"
#include "core/service/core_service_container.h"
#include "fakes/fake_dropbox.h"
#include "fakes/fake_github.h"
#include "fakes/fake_google_drive.h"
#include "fakes/in_memory_storage_provider.h"
#include "support/hookable_file_ops.h"
#include "support/hooked_store.h"
#include "support/request_faults.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mq::testing {

// Which store the two devices share.
enum class SharedStore {
  InMemory,     // an InMemoryRemote with its revision counter and fault hooks
  LocalFolder,  // the local-folder (iCloud Drive) store over one folder on disk
  Dropbox,      // the Dropbox store against the loopback fake of the service
  GoogleDrive,  // the Google Drive store against the loopback fake of the service
  GitHub,       // the GitHub store against the loopback fake of the service
};

// The loopback service the devices of a store share. One harness makes it; harnesses that
// reopen the same scratch folder (a crash-test child's included) are handed the same one, so
// the store's content outlives them. Empty for the in-memory and local-folder stores.
struct SharedService {
  std::shared_ptr<FakeDropbox> dropbox;
  std::shared_ptr<FakeGoogleDrive> drive;
  std::shared_ptr<FakeGitHub> github;

  // The fake of that store with the harness's account, token and repository in place.
  [[nodiscard]] static SharedService for_store(SharedStore store);
  // Waits until no fake is serving a connection: a process forked while one is served may
  // stop for good (see ServerActivity). False once the failure deadline passed.
  [[nodiscard]] bool wait_until_idle() const;
  // Hands the source to the fake (none: every request is answered plainly again).
  void fail_requests(const RequestFaultSource& source) const;
};

// What a test varies about one device of a harness.
struct DeviceSettings {
  // How long the hosted stores' push locks may go unrenewed before another device takes them.
  std::chrono::milliseconds push_lock_idle = provider::PushLockSettings::kDefaultIdle;
  // How far this device's clock is off (the store clients' clock).
  std::chrono::milliseconds clock_offset{0};
  // How long the hosted stores' clients wait for a whole answer (none: their own settings), so a
  // test of an answer that comes late need not wait the real time.
  std::optional<std::chrono::milliseconds> request_timeout;
  // The most of an answer's body the hosted stores' clients read (none: their own settings), so
  // a test of a text too large to read back need not write tens of megabytes.
  std::optional<std::size_t> max_answer_bytes;
  // How long the device's review, conflict and restore actions wait for its running sync.
  std::chrono::milliseconds sync_wait_bound = service::kUserActionSyncWaitBound;
  // How many entries a walk of the device's project folder looks at.
  std::size_t tree_entry_limit = domain::kDefaultTreeEntryLimit;
};

[[nodiscard]] std::string_view shared_store_name(SharedStore store);

// One device: its own data folder with its own SQLite database, its own project folder and
// its own registration of the shared project (same canonical identity, own project id).
struct Device {
  std::string name;
  std::filesystem::path data_dir;
  std::filesystem::path folder;
  std::string project_id;
  std::optional<service::CoreServiceContainer> container;
  // The file calls of the engine's writes in the project folder, and of the local-folder
  // store's writes in the store: a test hooks them to act inside a write's window.
  std::shared_ptr<HookableFileOps> writer_ops = std::make_shared<HookableFileOps>();
  std::shared_ptr<HookableFileOps> store_ops = std::make_shared<HookableFileOps>();
  // Hooks at the calls of the device's store, whatever the store.
  std::shared_ptr<StoreHooks> store_hooks = std::make_shared<StoreHooks>();

  [[nodiscard]] service::CoreServiceContainer& core() { return *container; }

  // Files of the project folder, paths relative to it.
  void write(std::string_view relative, std::string_view content) const;
  [[nodiscard]] std::string read(std::string_view relative) const;
  [[nodiscard]] bool has(std::string_view relative) const;
  void remove(std::string_view relative) const;
  // Every entry below the project folder that is not a folder: regular files with their
  // content, links and other entries under their path with the content "<link>"/"<other>".
  [[nodiscard]] std::map<std::string, std::string> listing() const;
};

// Two devices sharing one store, as the engine meets them in real use: two project folders,
// two databases, one remote. Everything lives under one scratch folder.
class TwoDeviceHarness {
 public:
  // The devices' projects sync with `policy` (ApplyToLocal unless a test asks otherwise).
  explicit TwoDeviceHarness(SharedStore store,
                            model::RemoteIngestPolicy policy = model::RemoteIngestPolicy::ApplyToLocal);
  // Over an existing scratch folder (a crash-test child reopens what its parent set up).
  TwoDeviceHarness(SharedStore store, const std::filesystem::path& root, bool create,
                   model::RemoteIngestPolicy policy = model::RemoteIngestPolicy::ApplyToLocal);
  // Over an existing scratch folder and the service the devices share, with settings per device.
  TwoDeviceHarness(SharedStore store, const std::filesystem::path& root, bool create, SharedService service,
                   DeviceSettings a_settings = {}, DeviceSettings b_settings = {});

  [[nodiscard]] Device& a() { return a_; }
  [[nodiscard]] Device& b() { return b_; }
  [[nodiscard]] SharedStore store() const { return store_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] const std::string& project_key() const { return project_key_; }

  // The in-memory remote (only for SharedStore::InMemory).
  [[nodiscard]] InMemoryRemote& remote() { return *remote_; }
  // The folder the local-folder store keeps (only for SharedStore::LocalFolder).
  [[nodiscard]] std::filesystem::path store_folder() const { return root_ / "store"; }
  // The fakes of the hosted services (only for their SharedStore).
  [[nodiscard]] FakeDropbox& dropbox() { return *service_.dropbox; }
  [[nodiscard]] FakeGoogleDrive& google_drive() { return *service_.drive; }
  [[nodiscard]] FakeGitHub& github() { return *service_.github; }
  [[nodiscard]] const SharedService& service() const { return service_; }

  // What the store holds for the project: relative path -> bytes, the manifest left out.
  [[nodiscard]] std::map<std::string, std::string> remote_files() const;
  // The bytes the store holds at the path, if any.
  [[nodiscard]] std::optional<std::string> stored_at(const std::string& path) const;
  [[nodiscard]] std::optional<model::CloudManifest> remote_manifest() const;
  // Every entry of the local-folder store's project folder, manifest and leftovers included.
  [[nodiscard]] std::map<std::string, std::string> store_listing() const;

  // One guarded sync run of the device's project, as the page's sync command starts it.
  [[nodiscard]] Result<model::CommitResult> sync(Device& device);
  // Syncs A, then B, then A again: after this, both devices hold what either wrote.
  void converge();
  // Both devices hold these files in sync (written on A, then converged).
  void start_with(const std::map<std::string, std::string>& files);

  // Sets the ingest policy of one device's project.
  void set_policy(Device& device, model::RemoteIngestPolicy policy);

 private:
  void open_device(Device& device, bool create, model::RemoteIngestPolicy policy, const DeviceSettings& settings = {});

  SharedStore store_;
  std::optional<TempDir> scratch_;
  std::filesystem::path root_;
  std::string project_key_ = "github.com/acme/notes";
  std::shared_ptr<InMemoryRemote> remote_ = std::make_shared<InMemoryRemote>();
  SharedService service_;
  Device a_;
  Device b_;
};

// Expects the store's manifest to list exactly the files the store holds, each with the hash
// of its bytes.
void expect_store_consistent(const TwoDeviceHarness& harness);

// A pass of device A over the local-folder store set up in `root`, run in a child process that
// `arm` makes kill itself at some moment of it; whether it died so.
[[nodiscard]] bool pass_of_a_killed(const std::filesystem::path& root, const std::function<void(Device&)>& arm);

// Lists the entries below a folder as Device::listing does.
[[nodiscard]] std::map<std::string, std::string> list_tree(const std::filesystem::path& folder);

}  // namespace mq::testing
