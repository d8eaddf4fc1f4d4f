#include "core/provider/icloud_drive/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "core/domain/content_hash.h"
#include "core/domain/context_scan.h"
#include "core/domain/validation.h"
#include "core/util/file_ops.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"

namespace mq::provider {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSupportText =
    "iCloud Drive is only natively supported on macOS. On Linux/Windows, consider using a manually configured local "
    "folder or selecting a different storage provider (GitHub, Google Drive, Dropbox).";
constexpr std::string_view kNotEnabledText =
    "macOS detected, but iCloud Drive is not enabled or accessible. Ensure iCloud Drive is enabled in System Settings "
    "> Apple ID > iCloud > iCloud Drive.";

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !util::is_valid_utf8(value)) return std::nullopt;
  return fs::path(value);
}

bool exists_following_links(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// Component-wise: "/a/bc" does not start with "/a/b".
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto it = path.begin();
  for (const auto& component : prefix) {
    if (component.empty()) continue;
    if (it == path.end() || *it != component) return false;
    ++it;
  }
  return true;
}

AppError escapes_error(const fs::path& candidate, const fs::path& root) {
  return AppError(ErrorCode::SecurityViolation,
                  fmt::format("Path '{}' escapes iCloud container root '{}' (possible symlink escape or traversal)",
                              candidate.string(), root.string()));
}

// The canonical form of a path that may not exist yet: its nearest existing ancestor
// resolved, with the missing components appended unchanged.
std::optional<fs::path> resolve_through_existing_ancestor(const fs::path& path) {
  fs::path existing = path;
  std::vector<fs::path> missing;
  std::error_code error;
  while (!fs::exists(fs::symlink_status(existing, error))) {
    if (!existing.has_relative_path()) break;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, error);
  // A dangling link among the ancestors cannot be resolved, so where it leads is unknown.
  if (error) return std::nullopt;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved;
}

std::string io_text(const std::error_code& error) {
  return error.message();
}

// Creates a folder with all missing parents; the mode is 0777 before the process's mask.
std::error_code create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  return error;
}

// A missing file counts as deleted; one whose presence cannot even be checked (a name too
// long, a folder that cannot be searched) is an error rather than a guess.
VoidResult delete_if_present(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (!error) fs::remove(path, error);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to delete iCloud resource '{}': {}", path.string(), io_text(error)));
  }
  return {};
}

std::string evicted_placeholder_name(const fs::path& file) {
  return "." + file.filename().string() + ".icloud";
}

}  // namespace

std::optional<fs::path> icloud_home_dir() {
  if (auto home = env_path("HOME")) return home;
  return env_path("USERPROFILE");
}

std::optional<fs::path> icloud_drive_documents_dir() {
  const auto home = icloud_home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
}

std::optional<fs::path> default_icloud_container() {
  const auto documents = icloud_drive_documents_dir();
  if (!documents) return std::nullopt;
  return *documents / "Marrowquill";
}

AppError icloud_unavailable_error(ICloudAvailability availability) {
  if (availability == ICloudAvailability::NotEnabled) {
    return provider_error(fmt::format("iCloud Drive is not enabled or accessible. {}", kNotEnabledText));
  }
  return provider_error(fmt::format("iCloud Drive is not supported on this platform. {}", kSupportText));
}

VoidResult ensure_within_icloud_container(const fs::path& root, const fs::path& candidate) {
  fs::path reference = root;
  if (exists_following_links(root)) {
    std::error_code error;
    reference = fs::canonical(root, error);
    if (error) {
      return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize iCloud container root: {}", io_text(error)));
    }
  }
  if (exists_following_links(candidate)) {
    std::error_code error;
    const fs::path resolved = fs::canonical(candidate, error);
    if (error) return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize path: {}", io_text(error)));
    if (!starts_with_path(resolved, reference)) return fail(escapes_error(candidate, root));
    return {};
  }
  if (!starts_with_path(candidate, root)) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("Path '{}' is outside iCloud container root '{}'", candidate.string(), root.string()));
  }
  fs::path rebuilt = reference;
  const fs::path rest = candidate.lexically_relative(root);
  for (const auto& component : rest) {
    if (component == "..") {
      return fail(ErrorCode::SecurityViolation,
                  fmt::format("Directory traversal detected in iCloud path: {}", candidate.string()));
    }
    if (component.empty() || component == "." || component == "/") continue;
    rebuilt /= component;
  }
  // The missing file may sit below a symbolic link (a linked project folder): judge it by
  // where its nearest existing ancestor really is, not by its text alone.
  const auto resolved = resolve_through_existing_ancestor(rebuilt);
  if (!resolved || !starts_with_path(*resolved, reference)) return fail(escapes_error(candidate, root));
  return {};
}

Result<fs::path> icloud_project_dir(const fs::path& root, std::string_view project_key) {
  const std::string key = MQ_TRY(domain::validate_relative_path(project_key));
  fs::path folder = root / "projects" / key;
  MQ_TRY_VOID(ensure_within_icloud_container(root, folder));
  return folder;
}

Result<fs::path> resolve_icloud_path(const fs::path& root, std::string_view project_key,
                                     std::string_view relative_path) {
  const std::string relative = MQ_TRY(domain::validate_relative_path(relative_path));
  const fs::path folder = MQ_TRY(icloud_project_dir(root, project_key));
  fs::path target = folder / relative;
  MQ_TRY_VOID(ensure_within_icloud_container(root, target));
  return target;
}

Result<std::optional<model::CloudManifest>> read_icloud_manifest(const fs::path& root, std::string_view project_key) {
  const fs::path path = MQ_TRY(resolve_icloud_path(root, project_key, "manifest.json"));
  if (!exists_following_links(path)) {
    if (exists_following_links(path.parent_path() / ".manifest.json.icloud")) {
      return fail(provider_error(
          "manifest.json is in iCloud-only (evicted) state and has not finished downloading. Please wait for iCloud "
          "Drive to download it."));
    }
    return std::optional<model::CloudManifest>();
  }
  // A failed read is an error, never the bytes read before it.
  auto bytes = util::read_whole_file(path);
  if (!bytes) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to read manifest from '{}': {}", path.string(), bytes.error().text()));
  }
  if (!util::is_valid_utf8(*bytes)) {
    return fail(ErrorCode::SerializationError, "Invalid UTF-8 in iCloud manifest.json: invalid utf-8 sequence");
  }
  auto manifest = MQ_TRY(model::CloudManifest::from_json(*bytes));
  return std::optional<model::CloudManifest>(std::move(manifest));
}

Result<std::string> read_icloud_resource(const fs::path& root, std::string_view project_key,
                                         std::string_view relative_path) {
  const fs::path path = MQ_TRY(resolve_icloud_path(root, project_key, relative_path));
  if (exists_following_links(path)) {
    auto bytes = util::read_whole_file(path);
    if (!bytes) {
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to read iCloud resource '{}': {}", path.string(), bytes.error().text()));
    }
    return std::move(*bytes);
  }
  if (util::is_valid_utf8(path.filename().string()) &&
      exists_following_links(path.parent_path() / evicted_placeholder_name(path))) {
    return fail(provider_error(fmt::format(
        "Resource '{}' is in iCloud-only (evicted) state and has not finished downloading. Please wait for iCloud "
        "Drive to download it.",
        relative_path)));
  }
  return fail(
      AppError::not_found(fmt::format("iCloud resource '{}' not found in project '{}'", relative_path, project_key)));
}

VoidResult icloud_write_file(const fs::path& target, std::string_view bytes, util::FileOps& ops) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const auto error = create_folders(folder)) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to create directory '{}': {}", folder.string(), io_text(error)));
  }
  auto temp = ops.create_temp_file(folder, ".tmp");
  if (!temp) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to create temp file in '{}': {}", folder.string(), io_text(temp.error())));
  }
  // Dropping `temp` on any failure below removes the temporary file.
  if (auto written = ops.write_all(temp->fd(), bytes); !written) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to write temp file '{}': {}", temp->path().string(), io_text(written.error())));
  }
  // Flushed before the rename and the folder after it, so that a power loss leaves the old
  // file or the new one, never an empty one under the real name.
  if (auto flushed = ops.sync(temp->fd()); !flushed) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to sync temp file '{}': {}", temp->path().string(), io_text(flushed.error())));
  }
  if (auto renamed = ops.rename(temp->path(), target); !renamed) {
    return fail(ErrorCode::IoError, fmt::format("Failed to atomically persist file to '{}': {}", target.string(),
                                                io_text(renamed.error())));
  }
  temp->release();
  if (auto flushed = ops.sync_folder(folder); !flushed) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to sync directory '{}': {}", folder.string(), io_text(flushed.error())));
  }
  return {};
}

Result<PushOutcome> icloud_apply_changes(const fs::path& root, std::string_view project_key,
                                         const std::vector<RemoteChange>& changes) {
  PushOutcome outcome;
  if (changes.empty()) return outcome;
  for (const auto& change : changes) MQ_TRY(domain::validate_relative_path(relative_path_of(change)));
  for (const auto& change : changes) {
    const std::string& relative = relative_path_of(change);
    const fs::path path = MQ_TRY(resolve_icloud_path(root, project_key, relative));
    if (const auto* upsert = std::get_if<UpsertChange>(&change)) {
      MQ_TRY_VOID(icloud_write_file(path, upsert->content));
      outcome.new_revision = domain::compute_content_hash(upsert->content);
    } else {
      MQ_TRY_VOID(delete_if_present(path));
    }
    outcome.applied_paths.push_back(relative);
  }
  return outcome;
}

VoidResult icloud_write_manifest(const fs::path& root, std::string_view project_key,
                                 const model::CloudManifest& manifest) {
  MQ_TRY_VOID(manifest.validate());
  const std::string text = MQ_TRY(manifest.to_json_pretty());
  const fs::path path = MQ_TRY(resolve_icloud_path(root, project_key, "manifest.json"));
  return icloud_write_file(path, text);
}

VoidResult icloud_delete_project_resources(const fs::path& root, std::string_view project_key,
                                           const std::vector<std::string>& relative_paths) {
  if (relative_paths.empty()) return {};
  MQ_TRY(icloud_apply_changes(root, project_key, deletions_for_paths(relative_paths)));
  return {};
}

std::vector<std::string> discover_icloud_workspaces(const fs::path& root) {
  const fs::path projects = root / "projects";
  std::vector<std::string> keys;
  if (!exists_following_links(projects)) return keys;
  domain::collect_manifest_files(projects, projects, keys);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// ---- The store ---------------------------------------------------------------------------------

ICloudDriveProvider ICloudDriveProvider::create(std::string connection_id, fs::path container_root) {
  const auto availability = is_folder(container_root) ? ICloudAvailability::Available : ICloudAvailability::NotEnabled;
  return ICloudDriveProvider(std::move(container_root), std::move(connection_id), availability);
}

ICloudDriveProvider ICloudDriveProvider::with_default_container(std::string connection_id) {
  fs::path root = default_icloud_container().value_or("/nonexistent/icloud/Marrowquill");
  return ICloudDriveProvider(std::move(root), std::move(connection_id), ICloudAvailability::Unsupported);
}

ProviderCapabilities ICloudDriveProvider::capabilities() const {
  return {false, false, false, true};
}

VoidResult ICloudDriveProvider::connect() {
  if (availability_ != ICloudAvailability::Available) return fail(icloud_unavailable_error(availability_));
  if (!exists_following_links(container_root_)) {
    const fs::path parent = container_root_.parent_path();
    if (container_root_.has_parent_path() && !is_folder(parent)) {
      return fail(provider_error(
          fmt::format("iCloud Drive root '{}' does not exist. Ensure iCloud Drive is enabled in System Settings.",
                      parent.string())));
    }
    if (const auto error = create_folders(container_root_)) {
      return fail(ErrorCode::IoError, fmt::format("Failed to create Marrowquill directory in iCloud Drive '{}': {}",
                                                  container_root_.string(), io_text(error)));
    }
  }
  const fs::path projects = container_root_ / "projects";
  if (!exists_following_links(projects)) {
    if (const auto error = create_folders(projects)) {
      return fail(ErrorCode::IoError, fmt::format("Failed to create iCloud projects directory '{}': {}",
                                                  projects.string(), io_text(error)));
    }
  }
  connected_ = true;
  return {};
}

VoidResult ICloudDriveProvider::disconnect() {
  connected_ = false;
  return {};
}

Result<ConnectionHealth> ICloudDriveProvider::health_check() {
  using State = ConnectionHealthState;
  if (availability_ == ICloudAvailability::Unsupported) {
    return ConnectionHealth{State::Disconnected, std::string(kSupportText), std::nullopt};
  }
  if (availability_ == ICloudAvailability::NotEnabled) {
    return ConnectionHealth{State::Disconnected, std::string(kNotEnabledText), std::nullopt};
  }
  if (!connected_) return ConnectionHealth{State::Disconnected, "iCloud Drive provider is not connected", std::nullopt};
  if (!is_folder(container_root_)) {
    return ConnectionHealth{State::Error, "iCloud Drive container is no longer accessible", std::nullopt};
  }
  return ConnectionHealth{State::Healthy, std::nullopt, 0};
}

VoidResult ICloudDriveProvider::require_connected() const {
  if (!connected_) return fail(provider_error("iCloud Drive provider is not connected"));
  return {};
}

Result<std::optional<model::CloudManifest>> ICloudDriveProvider::read_manifest(std::string_view project_key) {
  MQ_TRY_VOID(require_connected());
  return read_icloud_manifest(container_root_, project_key);
}

VoidResult ICloudDriveProvider::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  MQ_TRY_VOID(require_connected());
  return icloud_write_manifest(container_root_, project_key, manifest);
}

Result<std::string> ICloudDriveProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
  MQ_TRY_VOID(require_connected());
  return read_icloud_resource(container_root_, project_key, relative_path);
}

Result<PushOutcome> ICloudDriveProvider::push_changes(std::string_view project_key,
                                                      const std::vector<RemoteChange>& changes) {
  MQ_TRY_VOID(require_connected());
  return icloud_apply_changes(container_root_, project_key, changes);
}

VoidResult ICloudDriveProvider::delete_resources(std::string_view project_key,
                                                 const std::vector<std::string>& relative_paths) {
  MQ_TRY_VOID(require_connected());
  return icloud_delete_project_resources(container_root_, project_key, relative_paths);
}

Result<std::vector<std::string>> ICloudDriveProvider::discover_workspaces() {
  MQ_TRY_VOID(require_connected());
  return discover_icloud_workspaces(container_root_);
}

}  // namespace mq::provider
