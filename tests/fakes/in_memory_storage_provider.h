#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/cloud_manifest.h"
#include "core/provider/traits.h"

namespace mq::testing {

// What a remote store holds. Every InMemoryStorageProvider built over the same remote shares
// it, so a test can look at what was written after the store that wrote it is gone.
struct InMemoryRemote {
  // Per project key, the files as a user would list them: relative path -> bytes.
  std::map<std::string, std::map<std::string, std::string>> files;
  std::map<std::string, model::CloudManifest> manifests;
  std::vector<std::vector<provider::RemoteChange>> pushed_batches;
  int connect_calls = 0;
  int manifest_reads = 0;
  // When set, connect fails with it: a store that cannot be reached.
  std::optional<AppError> connect_failure;
  // When set, runs as a push begins: what the user does while a slow upload is under way.
  std::function<void()> on_push;

  // Moves on with every write that changes the store (push, manifest write); a push answers
  // with "rev-N", so a test can tell which revision a device recorded.
  uint64_t revision = 0;

  // Fault hooks. A path listed here cannot be read, and a push naming it fails whole.
  std::set<std::string> failing_paths;
  // The next push fails with this error before it applies anything, then the hook is spent.
  std::optional<AppError> next_push_failure;
  // While set, a push answers success and writes its manifest but keeps none of the files'
  // bytes: a store that confirms nothing it was sent and loses it.
  bool lose_uploads = false;
  // Run once each time, after a manifest read took its copy and before a resource read
  // answers: a test puts another device's push or a local edit there, between a pass's
  // snapshot and its writes. Each hook may replace or clear itself.
  std::function<void(InMemoryRemote&)> after_manifest_read;
  std::function<void(InMemoryRemote&, const std::string& relative_path)> before_resource_read;
  // A write that lands late: the next push whose batch writes this path carries out the changes
  // before it, then answers with its answer lost (a write in doubt), and the write of the path
  // waits in `held` until land_held_write carries it out, over whatever the store holds by then.
  // The changes after it are never sent: the client gave up.
  std::optional<std::string> hold_write_of;
  struct HeldWrite {
    std::string project_key;
    provider::RemoteChange change;
  };
  std::optional<HeldWrite> held;
  void land_held_write();

  [[nodiscard]] std::string revision_text() const;
};

// A StorageProvider over an InMemoryRemote. Like a real store it must be connected first;
// a push validates every path before it applies anything.
class InMemoryStorageProvider final : public provider::StorageProvider {
 public:
  explicit InMemoryStorageProvider(std::shared_ptr<InMemoryRemote> remote) : remote_(std::move(remote)) {}

  provider::ProviderCapabilities capabilities() const override;
  VoidResult connect() override;
  VoidResult disconnect() override;
  Result<provider::ConnectionHealth> health_check() override;
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) override;
  VoidResult write_manifest(std::string_view project_key, const model::CloudManifest& manifest) override;
  Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
  Result<provider::PushOutcome> push_changes(std::string_view project_key,
                                             const std::vector<provider::RemoteChange>& changes) override;
  VoidResult delete_resources(std::string_view project_key, const std::vector<std::string>& relative_paths) override;
  Result<std::vector<std::string>> list_resources(std::string_view project_key) override;
  Result<std::vector<std::string>> discover_workspaces() override;

 private:
  [[nodiscard]] VoidResult require_connected() const;

  std::shared_ptr<InMemoryRemote> remote_;
  bool connected_ = false;
  // Per project key, the manifest the last read saw: a push of a manifest is refused once the
  // remote holds another, as the real stores refuse it.
  std::map<std::string, std::optional<model::CloudManifest>, std::less<>> baselines_;
};

}  // namespace mq::testing
