#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/local_file_probe.h"
#include "core/provider/manifest_cache.h"
#include "core/provider/traits.h"
#include "core/util/file_ops.h"

namespace mq::provider {

enum class ICloudAvailability { Available, NotEnabled, Unsupported };

[[nodiscard]] std::optional<std::filesystem::path> icloud_home_dir();
[[nodiscard]] std::optional<std::filesystem::path> icloud_drive_documents_dir();
[[nodiscard]] std::optional<std::filesystem::path> default_icloud_container();

// The error of a store that cannot work: over the default container (which exists on no system
// this runs on), or over a folder that is missing (naming it).
[[nodiscard]] AppError icloud_unavailable_error(ICloudAvailability availability, const std::filesystem::path& root);

// Refuses a candidate that is, or would be once created, outside the container root, also
// through symbolic links: an existing candidate is compared in its canonical form, and one
// that does not exist yet by the canonical form of its nearest existing ancestor.
[[nodiscard]] VoidResult ensure_within_icloud_container(const std::filesystem::path& root,
                                                        const std::filesystem::path& candidate);
[[nodiscard]] Result<std::filesystem::path> icloud_project_dir(const std::filesystem::path& root,
                                                               std::string_view project_key);
[[nodiscard]] Result<std::filesystem::path> resolve_icloud_path(const std::filesystem::path& root,
                                                                std::string_view project_key,
                                                                std::string_view relative_path);

[[nodiscard]] Result<std::optional<model::CloudManifest>> read_icloud_manifest(const std::filesystem::path& root,
                                                                               std::string_view project_key);
// The usual file, a regular one reached from the storage folder (the root of `folders`) without
// any symbolic link, read through the folder held for the file read before: the bytes, or none for anything else (a
// link on the way, no such file, a failed read), which read_icloud_resource then looks at and words.
[[nodiscard]] std::optional<std::string> read_icloud_resource_without_links(domain::ProbeFolders& folders,
                                                                            std::string_view project_key,
                                                                            std::string_view relative_path);
[[nodiscard]] Result<std::string> read_icloud_resource(const std::filesystem::path& root, std::string_view project_key,
                                                       std::string_view relative_path);
// Atomic, durable replacement through an owner-only temporary file beside the target.
[[nodiscard]] VoidResult icloud_write_file(const std::filesystem::path& target, std::string_view bytes,
                                           util::FileOps& ops = util::system_file_ops());
// The manifest a push may replace: the one the last read found (or the last push wrote), told
// from any other by the cheapest mark that stands for its bytes. `present` false: there must be
// no manifest.
struct ManifestBaseline {
  bool present = false;
  // The file's version (icloud_manifest_version), when the read found its times past the
  // time-stamp granularity: any later replacement or edit gives the file another version, so
  // a file still of this version holds those very bytes, and is not read again.
  std::optional<std::string> settled_version{};
  // Otherwise the bytes read (a file younger than the granularity may change again under the
  // same version), or the content hash of the bytes written.
  std::shared_ptr<const std::string> bytes{};
  std::optional<std::string> hash{};
};

// The manifest file as it stands: its bytes and the identity, size and times of the file they
// were read from (none without a manifest; an evicted one and a failed read are the errors of
// read_icloud_manifest_text).
struct ManifestFile {
  std::string bytes;
  struct stat info {};
};
[[nodiscard]] Result<std::optional<ManifestFile>> read_icloud_manifest_file(const std::filesystem::path& root,
                                                                            std::string_view project_key);
// The baseline of a manifest file read at `read_at_ns` (wall clock, before it was opened).
[[nodiscard]] ManifestBaseline manifest_baseline(ManifestFile file, std::int64_t read_at_ns);

// The manifest's text as the folder holds it (none without one); no parsing.
[[nodiscard]] Result<std::optional<std::string>> read_icloud_manifest_text(const std::filesystem::path& root,
                                                                           std::string_view project_key);
[[nodiscard]] Result<model::CloudManifest> parse_icloud_manifest(std::string_view bytes);

// The version of a manifest file in the parse cache: its file system, inode, size and both
// times, so a replacement (a new inode), an edit in place (a new change time) or a copy
// with old times put back all read as another version.
[[nodiscard]] std::string icloud_manifest_version(const struct stat& info);
struct CachedManifestRead {
  model::CloudManifest manifest;
  std::string content_hash;  // of the bytes the manifest was parsed from
  // The version of the file read, and whether its times lay past the granularity then.
  std::string version{};
  bool settled = false;
};
// The manifest through the cache: the kept one while the file's version is the one parsed,
// else the file read, parsed and kept unless it changed within the time-stamp granularity
// before `read_at_ns` (wall clock). None when there is no manifest, it cannot be read or it
// does not parse: the plain read meets and words each of those.
[[nodiscard]] std::optional<CachedManifestRead> read_icloud_manifest_cached(const std::filesystem::path& root,
                                                                            std::string_view project_key,
                                                                            ManifestParseCache& cache,
                                                                            std::int64_t read_at_ns);

// Applies a batch under the project's lock file (another holder: STALE_REMOTE_ERROR at once,
// nothing written). The leftovers of its own killed writes (by their exact name, never one the
// manifest names) older than an hour are removed first: in the folders the batch writes into,
// and in the whole project when the last such look lies a day back. With a baseline, a batch
// holding the manifest is refused with STALE_REMOTE_ERROR, before anything is written, unless
// the manifest on disk is still that one. Files are written and read back first, then the manifest (confirmed
// by the file its name then names being the one written: its bytes are not read again), then the
// deletions. With `written_manifest_version`, a batch that wrote the manifest sets it to the
// version (icloud_manifest_version) of the file written.
[[nodiscard]] Result<PushOutcome> icloud_push_changes(const std::filesystem::path& root, std::string_view project_key,
                                                      const std::vector<RemoteChange>& changes,
                                                      const ManifestBaseline* baseline, util::FileOps& ops,
                                                      std::optional<std::string>* written_manifest_version = nullptr);
// The same without a baseline.
[[nodiscard]] Result<PushOutcome> icloud_apply_changes(const std::filesystem::path& root, std::string_view project_key,
                                                       const std::vector<RemoteChange>& changes);
// The files of the project folder, the store's own files left out, in byte order.
[[nodiscard]] Result<std::vector<std::string>> list_icloud_resources(const std::filesystem::path& root,
                                                                     std::string_view project_key);
[[nodiscard]] VoidResult icloud_write_manifest(const std::filesystem::path& root, std::string_view project_key,
                                               const model::CloudManifest& manifest);
[[nodiscard]] VoidResult icloud_delete_project_resources(const std::filesystem::path& root,
                                                         std::string_view project_key,
                                                         const std::vector<std::string>& relative_paths);
// Sorted, without duplicates; never fails.
[[nodiscard]] std::vector<std::string> discover_icloud_workspaces(const std::filesystem::path& root);

// The store over the iCloud Drive container. On Linux the default container does not exist;
// a store over a connection's own folder works as a plain local-folder store.
class ICloudDriveProvider final : public StorageProvider {
 public:
  // Available when the root exists and is a folder, else NotEnabled. Its writes go through the
  // file calls given (tests watch them). With a cache, a manifest file whose identity, size and
  // times are those of the one last parsed is not read again.
  [[nodiscard]] static ICloudDriveProvider create(std::string connection_id, std::filesystem::path container_root,
                                                  util::FileOps& ops = util::system_file_ops(),
                                                  std::shared_ptr<ManifestParseCache> manifest_cache = nullptr);
  // Always Unsupported on this platform.
  [[nodiscard]] static ICloudDriveProvider with_default_container(std::string connection_id);

  [[nodiscard]] const std::filesystem::path& container_root() const { return container_root_; }
  [[nodiscard]] ICloudAvailability availability() const { return availability_; }

  ProviderCapabilities capabilities() const override;
  VoidResult connect() override;
  VoidResult disconnect() override;
  Result<ConnectionHealth> health_check() override;
  // As the folder's file system answers a probe there (once per store).
  bool folds_name_case() override;
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) override;
  VoidResult write_manifest(std::string_view project_key, const model::CloudManifest& manifest) override;
  Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
  Result<PushOutcome> push_changes(std::string_view project_key, const std::vector<RemoteChange>& changes) override;
  // Keeps the manifest for the text written, in the cache the store was given.
  Result<PushOutcome> push_changes_with_manifest(std::string_view project_key, const std::vector<RemoteChange>& changes,
                                                 std::shared_ptr<const model::CloudManifest> manifest) override;
  // The push compares the manifest with the one last read before it writes any file.
  [[nodiscard]] bool checks_manifest_before_writing() const override { return true; }
  VoidResult delete_resources(std::string_view project_key, const std::vector<std::string>& relative_paths) override;
  Result<std::vector<std::string>> list_resources(std::string_view project_key) override;
  Result<std::vector<std::string>> discover_workspaces() override;

 private:
  ICloudDriveProvider(std::filesystem::path container_root, std::string connection_id, ICloudAvailability availability)
      : container_root_(std::move(container_root)),
        connection_id_(std::move(connection_id)),
        availability_(availability) {}

  [[nodiscard]] VoidResult require_connected() const;
  // The read through the cache; none when it cannot tell the manifest's version, and the
  // caller reads it as without a cache.
  [[nodiscard]] std::optional<Result<std::optional<model::CloudManifest>>> read_manifest_cached(
      std::string_view project_key);
  // Keeps the manifest the caller wrote as that version's, the text beside it: the next read
  // takes it once it finds those very bytes there.
  void keep_written_manifest(std::string_view project_key, const std::string& version,
                             std::shared_ptr<const model::CloudManifest> manifest, std::string hash,
                             std::string_view text);

  std::filesystem::path container_root_;
  std::string connection_id_;
  bool connected_ = false;
  ICloudAvailability availability_;
  util::FileOps* ops_ = &util::system_file_ops();
  // Per project key, the manifest the last read saw.
  std::map<std::string, ManifestBaseline, std::less<>> baselines_;
  std::shared_ptr<ManifestParseCache> manifest_cache_;
  std::optional<bool> folds_name_case_;
  // The folder of the file read before, while nothing was written: the files one pass fetches
  // come folder by folder.
  std::unique_ptr<domain::ProbeFolders> read_folders_;
};

}  // namespace mq::provider
