#include "core/provider/icloud_drive/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "core/checks/validation.h"
#include "core/domain/checked_folder.h"
#include "core/domain/context_scan.h"
#include "core/model/command_results.h"
#include "core/util/batch_flush.h"
#include "core/util/content_hash.h"
#include "core/util/file_lock.h"
#include "core/util/file_ops.h"
#include "core/util/file_read.h"
#include "core/util/folder_names.h"
#include "core/util/open_beneath.h"
#include "core/util/unicode.h"
#include "core/util/unique_fd.h"

namespace mq::provider {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSupportText = model::kICloudUnsupportedText;

// What is missing and what to do about it on this system: the connection names a folder of
// this computer, so the fix is the folder, not any setting of another system.
std::string missing_folder_text(const fs::path& root) {
  return fmt::format(
      "The storage folder '{}' does not exist or is not a folder. Create it (or mount the disk that holds it), or "
      "connect a folder that exists.",
      util::path_text(root));
}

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

// Creates the folders from `base` down to `folder`, one by one, never `base` itself: a base
// that went meanwhile (the storage folder removed, its disk unmounted) fails the call instead of
// being made again, empty, in its place.
std::error_code create_folders_below(const fs::path& base, const fs::path& folder) {
  fs::path at = base;
  for (const auto& component : folder.lexically_relative(base)) {
    if (component.empty() || component == ".") continue;
    at /= component;
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return util::last_system_error();
  }
  return {};
}

// The storage folder and its "projects" folder, which only connecting to a folder makes. A read
// or a push that finds either gone refuses as a new store over the folder would, rather than
// take the missing folder for an empty store: a pass would plan against that as if the store had
// lost everything, and its uploads would land in a folder the real one later hides again.
VoidResult require_store_folder(const fs::path& root) {
  if (!is_folder(root)) return fail(provider_error(missing_folder_text(root)));
  if (!is_folder(root / "projects")) return fail(provider_error(missing_folder_text(root / "projects")));
  return {};
}

std::string evicted_placeholder_name(const fs::path& file) {
  return "." + file.filename().string() + ".icloud";
}

// A folder copied from a system that evicts files holds a placeholder in place of the file.
std::string evicted_text(std::string_view relative_path) {
  return fmt::format(
      "'{}' is only a placeholder in the storage folder (an evicted file whose content is not on this computer). "
      "Fetch or copy the file into the folder, then synchronise again.",
      relative_path);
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

AppError icloud_unavailable_error(ICloudAvailability availability, const fs::path& root) {
  if (availability == ICloudAvailability::NotEnabled) return provider_error(missing_folder_text(root));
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
  const std::string key = MQ_TRY(checks::validate_relative_path(project_key));
  fs::path folder = root / "projects" / key;
  MQ_TRY_VOID(ensure_within_icloud_container(root, folder));
  return folder;
}

namespace {

// Whether root/inside (a normalised relative path) is reached without any symbolic link below
// the root, looked up in one step from the root's descriptor (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS): its folder stands below the root, or is missing from some plain folder
// below it on, and the entry itself is no link. Such a path lies inside the store folder by
// construction, which is all the check by canonical paths establishes, at a few system calls
// instead of a lookup of every component. False whenever that cannot be told this way (no
// openat2 in the kernel, a link on the way, a file where a folder should be): the caller then
// makes the full check.
bool lies_beneath_without_links(const fs::path& root, const fs::path& inside) {
  const util::UniqueFd base(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return false;
  const std::string folder = inside.parent_path().string();
  const int opened = util::open_beneath(base.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // A missing component: every one before it is a plain folder below the root, and nothing
  // can stand below the missing one.
  if (opened < 0) return errno == ENOENT;
  const util::UniqueFd parent(opened);
  struct stat info {};
  if (::fstatat(parent.get(), inside.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return !S_ISLNK(info.st_mode);
  }
  return errno == ENOENT;
}

}  // namespace

std::optional<std::string> read_icloud_resource_without_links(domain::ProbeFolders& folders,
                                                              std::string_view project_key,
                                                              std::string_view relative_path) {
  const auto relative = checks::validate_relative_path(relative_path);
  const auto key = checks::validate_relative_path(project_key);
  if (!relative || !key) return std::nullopt;
  const fs::path inside = fs::path("projects") / *key / *relative;
  int error = 0;
  const int folder = folders.folder_of(inside.parent_path().native(), error);
  if (folder < 0) return std::nullopt;
  auto file = util::ReadableFile::open_at(folder, inside.filename().c_str(), util::FinalLink::Refuse);
  if (!file) return std::nullopt;
  auto bytes = file->read_rest();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<fs::path> resolve_icloud_path(const fs::path& root, std::string_view project_key,
                                     std::string_view relative_path) {
  const std::string relative = MQ_TRY(checks::validate_relative_path(relative_path));
  const std::string key = MQ_TRY(checks::validate_relative_path(project_key));
  const fs::path inside = fs::path("projects") / key / relative;
  if (lies_beneath_without_links(root, inside)) return root / inside;
  const fs::path folder = MQ_TRY(icloud_project_dir(root, project_key));
  fs::path target = folder / relative;
  MQ_TRY_VOID(ensure_within_icloud_container(root, target));
  return target;
}

Result<std::optional<std::string>> read_icloud_manifest_text(const fs::path& root, std::string_view project_key) {
  const fs::path path = MQ_TRY(resolve_icloud_path(root, project_key, kManifestFileName));
  if (!exists_following_links(path)) {
    if (exists_following_links(path.parent_path() / ".manifest.json.icloud")) {
      return fail(provider_error(evicted_text("manifest.json")));
    }
    return std::optional<std::string>();
  }
  // A failed read is an error, never the bytes read before it.
  auto bytes = util::read_whole_file(path);
  if (!bytes) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to read manifest from '{}': {}", path.string(), bytes.error().text()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<ManifestFile>> read_icloud_manifest_file(const fs::path& root, std::string_view project_key) {
  const fs::path path = MQ_TRY(resolve_icloud_path(root, project_key, kManifestFileName));
  if (!exists_following_links(path)) {
    if (exists_following_links(path.parent_path() / ".manifest.json.icloud")) {
      return fail(provider_error(evicted_text("manifest.json")));
    }
    return std::optional<ManifestFile>();
  }
  auto file = util::ReadableFile::open(path);
  auto bytes = file ? file->read_rest() : util::FileReadResult<std::string>(std::unexpected(file.error()));
  // A failed read is an error, never the bytes read before it.
  if (!bytes) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to read manifest from '{}': {}", path.string(), bytes.error().text()));
  }
  return std::optional<ManifestFile>(ManifestFile{std::move(*bytes), file->info()});
}

Result<model::CloudManifest> parse_icloud_manifest(std::string_view bytes) {
  if (!util::is_valid_utf8(bytes)) {
    return fail(ErrorCode::SerializationError, "Invalid UTF-8 in iCloud manifest.json: invalid utf-8 sequence");
  }
  return model::CloudManifest::from_json(bytes);
}

std::string icloud_manifest_version(const struct stat& info) {
  const domain::FileSignature signature = domain::file_signature(info);
  return fmt::format("{}:{}:{}:{}:{}", signature.device, signature.inode, signature.size, signature.modified_ns,
                     signature.changed_ns);
}

namespace {

// Whether a file with these times may still change under the same version after a read at
// `read_at_ns` (wall clock): changed within the time-stamp granularity before it.
std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool changed_too_recently(const struct stat& info, std::int64_t read_at_ns) {
  const domain::FileSignature signature = domain::file_signature(info);
  const std::int64_t trusted_before = read_at_ns - domain::ScanDigestCache::kTimestampGranularityNs;
  return signature.modified_ns >= trusted_before || signature.changed_ns >= trusted_before;
}

}  // namespace

ManifestBaseline manifest_baseline(ManifestFile file, std::int64_t read_at_ns) {
  if (!changed_too_recently(file.info, read_at_ns)) return {true, icloud_manifest_version(file.info)};
  return {true, std::nullopt, std::make_shared<const std::string>(std::move(file.bytes))};
}

namespace {

// What the cache keeps for a manifest parsed from (or written as) these bytes: the bytes too
// while their version cannot stand for them yet.
ManifestParseCache::Parsed parsed_entry(std::shared_ptr<const model::CloudManifest> manifest, std::string hash,
                                        std::string_view bytes, bool settled) {
  return {std::move(manifest), std::move(hash), settled ? nullptr : std::make_shared<const std::string>(bytes)};
}

}  // namespace

std::optional<CachedManifestRead> read_icloud_manifest_cached(const fs::path& root, std::string_view project_key,
                                                              ManifestParseCache& cache, std::int64_t read_at_ns) {
  // Anything out of the ordinary (no manifest, an evicted one, an error) takes the plain read,
  // which words it.
  const auto path = resolve_icloud_path(root, project_key, kManifestFileName);
  if (!path || !exists_following_links(*path)) return std::nullopt;
  auto file = util::ReadableFile::open(*path);
  if (!file) return std::nullopt;
  const std::string& store = root.native();
  const std::string version = icloud_manifest_version(file->info());
  auto kept = cache.find(store, project_key, version);
  if (kept && !kept->unsettled_bytes) {
    return CachedManifestRead{*kept->manifest, std::move(kept->content_hash), version, true};
  }
  auto bytes = file->read_rest();
  if (!bytes) return std::nullopt;
  const bool settled = !changed_too_recently(file->info(), read_at_ns);
  if (kept && *kept->unsettled_bytes == *bytes) {
    // The very bytes the kept manifest was read from; once settled, the version stands for them.
    if (settled) cache.keep(store, project_key, version, parsed_entry(kept->manifest, kept->content_hash, {}, true));
    return CachedManifestRead{*kept->manifest, std::move(kept->content_hash), version, settled};
  }
  std::string hash = util::compute_content_hash(*bytes);
  auto manifest = parse_icloud_manifest(*bytes);
  // Text that is no manifest is met by the plain read, which keeps its bytes as the baseline.
  if (!manifest) return std::nullopt;
  cache.keep(store, project_key, version,
             parsed_entry(std::make_shared<const model::CloudManifest>(*manifest), hash, *bytes, settled));
  return CachedManifestRead{std::move(*manifest), std::move(hash), version, settled};
}

Result<std::optional<model::CloudManifest>> read_icloud_manifest(const fs::path& root, std::string_view project_key) {
  const auto bytes = MQ_TRY(read_icloud_manifest_text(root, project_key));
  if (!bytes) return std::optional<model::CloudManifest>();
  return std::optional<model::CloudManifest>(MQ_TRY(parse_icloud_manifest(*bytes)));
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
    return fail(provider_error(evicted_text(relative_path)));
  }
  return fail(
      AppError::not_found(fmt::format("iCloud resource '{}' not found in project '{}'", relative_path, project_key)));
}

namespace {

// Whether one replacement flushes its own file and folder, or leaves that to one flush of the
// whole batch (which must then come before anything names the file).
enum class FileFlush { Own, Batch };

// The folder of the file a push writes or deletes, held once checked, and kept for the files
// after it: a push comes folder by folder, and each file would otherwise find its folder again.
// One at a time, so a push over many folders holds one descriptor.
class HeldFolders {
 public:
  // The folder (a path checked to lie in the store), made below `make_below` where missing, for
  // a write; the error worded as a failure to make it.
  Result<const domain::CheckedFolder*> for_writing(const fs::path& root, const fs::path& folder,
                                                   const fs::path& make_below) {
    auto held = hold(root, folder, make_below);
    if (!held) {
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to create directory '{}': {}", folder.string(), io_text(held.error())));
    }
    return *held;
  }

  // The folder of a file to delete, as it stands: none when it is gone; the error worded as a
  // failure to delete the file.
  Result<const domain::CheckedFolder*> for_deleting(const fs::path& root, const fs::path& file) {
    auto held = hold(root, file.parent_path(), std::nullopt);
    if (!held && held.error() == std::errc::no_such_file_or_directory) return nullptr;
    if (!held) {
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to delete iCloud resource '{}': {}", file.string(), io_text(held.error())));
    }
    return *held;
  }

 private:
  util::SysResult<const domain::CheckedFolder*> hold(const fs::path& root, const fs::path& folder,
                                                     const std::optional<fs::path>& make_below) {
    if (held_ && held_->path() == folder && (made_ || !make_below)) return &*held_;
    held_.reset();
    auto held = domain::hold_checked_folder(root, folder, make_below);
    if (!held) return std::unexpected(held.error());
    held_.emplace(std::move(*held));
    made_ = make_below.has_value();
    return &*held_;
  }

  std::optional<domain::CheckedFolder> held_;
  // Whether the folder was held to be written into (made where it was missing).
  bool made_ = false;
};

// The file in its folder, held: the temporary file is made, flushed and renamed there. A file
// of a batch is flushed with the others later: `batch` takes its descriptor and the folders
// its name went into (up to `top`).
// With `kept`, a file that flushes its own keeps its descriptor there, open on the file renamed.
VoidResult replace_folder_file(const domain::CheckedFolder& folder, const fs::path& target, std::string_view bytes,
                               util::FileOps& ops, FileFlush flush, util::BatchFlush* batch = nullptr,
                               const fs::path& top = {}, util::UniqueFd* kept = nullptr) {
  auto temp = ops.create_temp_file(folder.self(), kStoreTempPrefix);
  if (!temp) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to create temp file in '{}': {}", folder.path().string(), io_text(temp.error())));
  }
  // Dropping `temp` on any failure below removes the temporary file.
  if (auto written = ops.write_all(temp->fd(), bytes); !written) {
    return fail(ErrorCode::IoError, fmt::format("Failed to write temp file for '{}': {} at path \"{}\"",
                                                target.string(), io_text(written.error()), temp->path().string()));
  }
  // With a flush of its own: the file before the rename and the folder after it, so that a
  // power loss leaves the old file or the new one, never an empty one under the real name.
  if (flush == FileFlush::Own) {
    if (auto flushed = ops.sync(temp->fd()); !flushed) {
      return fail(ErrorCode::IoError, fmt::format("Failed to sync temp file for '{}': {} at path \"{}\"",
                                                  target.string(), io_text(flushed.error()), temp->path().string()));
    }
  }
  if (auto renamed = ops.rename(temp->entry(), folder.entry(target.filename().string())); !renamed) {
    return fail(ErrorCode::IoError, fmt::format("Failed to atomically persist file to '{}': {}", target.string(),
                                                io_text(renamed.error())));
  }
  if (flush == FileFlush::Batch) {
    batch->add_file(temp->release_descriptor());
    batch->add_folders(folder.path(), top);
    return {};
  }
  if (kept != nullptr) {
    *kept = temp->release_descriptor();
  } else {
    temp->release();
  }
  if (auto flushed = ops.sync_folder(folder.self()); !flushed) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to sync directory '{}': {}", folder.path().string(), io_text(flushed.error())));
  }
  return {};
}

// A missing file counts as deleted, in a folder gone too; one whose presence cannot even be
// checked (a name too long, a folder that cannot be searched) is an error rather than a guess.
VoidResult delete_if_present(const domain::CheckedFolder* folder, const fs::path& path) {
  if (folder == nullptr) return {};
  const std::string name = path.filename().string();
  struct stat info {};
  int error = 0;
  if (::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
  } else if (::unlinkat(folder->fd(), name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = errno;
  }
  if (error == 0 || error == ENOENT) return {};
  return fail(ErrorCode::IoError, fmt::format("Failed to delete iCloud resource '{}': {}", path.string(),
                                              io_text(std::error_code(error, std::system_category()))));
}

}  // namespace

VoidResult icloud_write_file(const fs::path& target, std::string_view bytes, util::FileOps& ops) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const auto error = create_folders(folder)) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to create directory '{}': {}", folder.string(), io_text(error)));
  }
  HeldFolders held;
  const auto* at = MQ_TRY(held.for_writing(folder, folder, folder));
  return replace_folder_file(*at, target, bytes, ops, FileFlush::Own);
}

namespace {

// A temporary file older than this is the leftover of a write killed long ago, never one a
// running push is still filling.
constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::hours(1);

bool is_folder_manifest_upsert(const RemoteChange& change) {
  const auto* upsert = std::get_if<UpsertChange>(&change);
  if (upsert == nullptr) return false;
  const auto normalised = checks::validate_relative_path(upsert->relative_path);
  return normalised && *normalised == kManifestFileName;
}

// How often a push looks for leftovers in the whole project rather than only in the folders it
// writes into.
constexpr std::chrono::hours kFullSweepInterval = std::chrono::hours(24);

// Removes the leftovers of this store's own writes in the folders given: entries named exactly
// as its temporary files are (".tmp" and six letters and digits), untouched for an hour, and
// never one the manifest names (a project may hold a file of that shape too). Links are not
// followed. Best effort: a leftover that stays is retried next time; with a manifest that cannot
// be read nothing is removed.
class StaleTemporarySweep {
 public:
  StaleTemporarySweep(const fs::path& root, std::string_view project_key) : root_(root), project_key_(project_key) {}

  // Whether the folder (and, with FolderDepth::Below, every folder below it) was looked at whole.
  bool sweep(const fs::path& folder, util::FolderDepth depth) {
    const bool listed = util::list_folder_names(folder, depth, [&](const fs::path& parent, std::string_view name) {
      if (!util::is_temp_file_name(name, kStoreTempPrefix)) return;
      // The manifest is read once a temporary's name turns up: most pushes meet none.
      if (!manifest_) manifest_ = read_icloud_manifest_text(root_, project_key_);
      // A manifest that cannot be read leaves every temporary where it is.
      if (!*manifest_) return;
      const std::string_view listed = **manifest_ ? std::string_view(***manifest_) : std::string_view();
      // The name alone is looked for in the manifest's text: entries it cannot read count too.
      if (listed.find(name) != std::string_view::npos) return;
      const fs::path path = parent / name;
      if (!util::is_regular_file_older_than(path, kStaleTemporaryAge)) return;
      std::error_code ignored;
      fs::remove(path, ignored);
    });
    return listed && (!manifest_ || manifest_->has_value());
  }

 private:
  const fs::path& root_;
  std::string_view project_key_;
  std::optional<Result<std::optional<std::string>>> manifest_;
};

// The lock file's modification time records when a push last looked at the whole project: the
// lock file is empty, only ever opened to be locked, and nothing else reads or sets its times
// (opening and locking leave them as they are), so the record costs one fstat of the file the
// push holds open anyway and changes nothing any device reads in the store. A lock file just made
// stands for a look just done; a time further than the interval ahead of this clock (a device
// whose clock ran ahead) is not trusted.
bool full_sweep_due(const util::ExclusiveFileLock& lock) {
  struct stat info {};
  if (::fstat(lock.fd(), &info) != 0) return true;
  const auto marked =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  const auto now = std::chrono::system_clock::now();
  return now - marked >= kFullSweepInterval || marked - now >= kFullSweepInterval;
}

void mark_full_sweep(const util::ExclusiveFileLock& lock) {
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  // Best effort: a mark that does not stick makes the next push look at the whole project again.
  (void)::futimens(lock.fd(), times);
}

// The leftovers of the store's killed writes go (StaleTemporarySweep). A push looks in the
// folders it writes into (the project folder, where the manifest and the letter-case probe are
// written, and the folder of every file it writes), where a killed push of the same files left
// them, and in the whole project once the last whole look lies kFullSweepInterval back: so a
// leftover anywhere in the project goes at the latest with the first push once it is
// kStaleTemporaryAge old and kFullSweepInterval has passed since the whole look before (about a
// day), while most pushes list a few folders instead of every file of the project.
void remove_stale_temporaries(const fs::path& root, std::string_view project_key, const fs::path& folder,
                              const std::vector<RemoteChange>& changes, const std::vector<fs::path>& targets,
                              const util::ExclusiveFileLock& lock) {
  StaleTemporarySweep sweep(root, project_key);
  if (full_sweep_due(lock)) {
    if (sweep.sweep(folder, util::FolderDepth::Below)) mark_full_sweep(lock);
    return;
  }
  std::set<fs::path> written{folder};
  for (size_t index = 0; index < changes.size(); ++index) {
    if (std::holds_alternative<UpsertChange>(changes[index])) written.insert(targets[index].parent_path());
  }
  for (const auto& at : written) sweep.sweep(at, util::FolderDepth::Own);
}

// Writes one file and reads it back: a write the folder did not keep fails the push instead of
// being recorded as synchronised. Gives the identity, size and times of the file read back.
Result<struct stat> write_folder_file_confirmed(const domain::CheckedFolder& folder, const fs::path& path,
                                                const std::string& relative, std::string_view bytes, util::FileOps& ops,
                                                FileFlush flush, util::BatchFlush& batch, const fs::path& top) {
  MQ_TRY_VOID(replace_folder_file(folder, path, bytes, ops, flush, &batch, top));
  auto file = util::ReadableFile::open_at(folder.fd(), path.filename().c_str(), util::FinalLink::Refuse);
  const auto kept = file ? file->read_rest() : util::FileReadResult<std::string>(std::unexpected(file.error()));
  if (!kept || *kept != bytes) {
    return fail(provider_error(fmt::format("The store did not keep the bytes written to '{}'", relative)));
  }
  return file->info();
}

// Writes the manifest, flushed, and confirms it as written without reading its bytes again: its
// name now stands on the very file written (the same identity and size), whose bytes are the
// bytes given, hashed and flushed. Through FUSE, whose drivers may hand out another identity for
// each name looked up, it is read back instead. Gives the identity, size and times of the file.
Result<struct stat> write_folder_manifest_confirmed(const domain::CheckedFolder& folder, const fs::path& path,
                                                    const std::string& relative, std::string_view bytes,
                                                    util::FileOps& ops, util::BatchFlush& batch, const fs::path& top) {
  if (util::through_fuse(folder.path())) {
    return write_folder_file_confirmed(folder, path, relative, bytes, ops, FileFlush::Own, batch, top);
  }
  util::UniqueFd written;
  MQ_TRY_VOID(replace_folder_file(folder, path, bytes, ops, FileFlush::Own, nullptr, {}, &written));
  struct stat own {};
  struct stat named {};
  if (::fstat(written.get(), &own) != 0 ||
      ::fstatat(folder.fd(), path.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || own.st_dev != named.st_dev ||
      own.st_ino != named.st_ino || !S_ISREG(named.st_mode) ||
      static_cast<std::uint64_t>(own.st_size) != bytes.size()) {
    return fail(provider_error(fmt::format("The store did not keep the bytes written to '{}'", relative)));
  }
  return own;
}

// The project's folder before its first push, held for the push. Once a manifest was read from
// it, a folder that is gone went during the pass: the push is refused as one that lost its race,
// so that the pass reads the store again, and no folder is made for it. Nor is the "projects"
// folder ever made again here.
Result<domain::CheckedFolder> hold_project_folder(const fs::path& root, const fs::path& folder,
                                                  std::string_view project_key, const ManifestBaseline* baseline) {
  auto held = domain::hold_checked_folder(root, folder);
  if (!held && held.error() == std::errc::no_such_file_or_directory) {
    if (baseline != nullptr && baseline->present) {
      return fail(lost_push_race_error(project_key, "is no longer in the storage folder"));
    }
    held = domain::hold_checked_folder(root, folder, root / "projects");
  }
  if (!held) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to create directory '{}': {}", folder.string(), io_text(held.error())));
  }
  return std::move(*held);
}

// Whether the store's manifest is still the baseline's: by the file's version alone where that
// stands for the bytes, else by the bytes (or their hash).
Result<bool> manifest_still(const fs::path& root, std::string_view project_key, const ManifestBaseline& baseline) {
  if (baseline.settled_version) {
    const fs::path path = MQ_TRY(resolve_icloud_path(root, project_key, kManifestFileName));
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        icloud_manifest_version(info) == *baseline.settled_version) {
      return true;
    }
  }
  const auto current = MQ_TRY(read_icloud_manifest_text(root, project_key));
  if (!current || !baseline.present) return !current && !baseline.present;
  if (baseline.bytes) return *current == *baseline.bytes;
  return baseline.hash && util::compute_content_hash(*current) == *baseline.hash;
}

Result<util::ExclusiveFileLock> lock_folder_project(const domain::CheckedFolder& folder, std::string_view project_key) {
  const util::FolderEntry file = folder.entry(std::string(kPushLockFileName));
  auto lock = util::ExclusiveFileLock::try_acquire(file);
  if (!lock) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to lock '{}': {}", file.path().string(), io_text(lock.error())));
  }
  if (!*lock) return fail(lost_push_race_error(project_key, "is being written by another device"));
  return std::move(**lock);
}

Result<PushOutcome> push_locked_batch(const fs::path& root, std::string_view project_key, const fs::path& folder,
                                      const std::vector<RemoteChange>& changes, const std::vector<fs::path>& targets,
                                      const ManifestBaseline* baseline, util::FileOps& ops,
                                      std::optional<std::string>* written_manifest_version) {
  PushOutcome outcome;
  // Checked above; from here every file is written, and the lock taken, through the folders held.
  const domain::CheckedFolder project = MQ_TRY(hold_project_folder(root, folder, project_key, baseline));
  // Every push of the project holds its lock, so the manifest compared here stays the one on
  // disk until this push has written its own.
  const auto lock = MQ_TRY(lock_folder_project(project, project_key));
  remove_stale_temporaries(root, project_key, folder, changes, targets, lock);
  const bool writes_manifest = std::ranges::any_of(changes, is_folder_manifest_upsert);
  if (writes_manifest && baseline != nullptr && !MQ_TRY(manifest_still(root, project_key, *baseline))) {
    return fail(lost_push_race_error(project_key, "was changed by another device"));
  }
  // Files first, the manifest next, deletions last: a push cut short never leaves a manifest
  // that lists a file the folder no longer holds.
  // Many files are flushed together, once, before the manifest can name them: a power loss
  // then never leaves a manifest that lists bytes the disk did not keep. A few files flush
  // their own, each before its rename. Either way only the push's own files and folders are
  // waited for. The manifest flushes its own file and folder, as every push ends durable.
  const auto file_count = static_cast<size_t>(std::ranges::count_if(changes, [](const RemoteChange& change) {
    return std::holds_alternative<UpsertChange>(change) && !is_folder_manifest_upsert(change);
  }));
  const FileFlush file_flush = util::flush_as_batch(file_count, folder) ? FileFlush::Batch : FileFlush::Own;
  // On a file system that holds names differing only in letter case as one entry, the old name
  // of a case-only rename goes before the new one is written, or its deletion would remove the
  // file just written. Probed only for such a batch.
  std::vector<bool> deleted_first = deletions_under_uploads(changes);
  if (std::ranges::find(deleted_first, true) != deleted_first.end() && !ops.folds_name_case(folder, kStoreTempPrefix)) {
    deleted_first.assign(changes.size(), false);
  }
  HeldFolders folders;
  util::BatchFlush batch(ops, folder);
  const auto delete_target = [&](size_t index) -> VoidResult {
    const auto* at = MQ_TRY(folders.for_deleting(root, targets[index]));
    return delete_if_present(at, targets[index]);
  };
  for (size_t index = 0; index < changes.size(); ++index) {
    if (deleted_first[index]) MQ_TRY_VOID(delete_target(index));
  }
  const auto write_pass = [&](bool manifest) -> VoidResult {
    for (size_t index = 0; index < changes.size(); ++index) {
      const auto* upsert = std::get_if<UpsertChange>(&changes[index]);
      if (upsert == nullptr || is_folder_manifest_upsert(changes[index]) != manifest) continue;
      const auto* at = MQ_TRY(folders.for_writing(root, targets[index].parent_path(), folder));
      const auto written =
          manifest ? MQ_TRY(write_folder_manifest_confirmed(*at, targets[index], upsert->relative_path, upsert->content,
                                                            ops, batch, root / "projects"))
                   : MQ_TRY(write_folder_file_confirmed(*at, targets[index], upsert->relative_path, upsert->content,
                                                        ops, file_flush, batch, root / "projects"));
      if (manifest && written_manifest_version != nullptr) *written_manifest_version = icloud_manifest_version(written);
      // Confirmed above: the folder keeps exactly these bytes.
      outcome.new_revision = util::compute_content_hash(upsert->content);
      outcome.kept_hashes.insert_or_assign(upsert->relative_path, *outcome.new_revision);
    }
    return {};
  };
  MQ_TRY_VOID(write_pass(false));
  if (file_flush == FileFlush::Batch) {
    if (auto flushed = batch.flush(); !flushed) {
      return fail(ErrorCode::IoError, fmt::format("Failed to sync the files written to '{}': {}", folder.string(),
                                                  io_text(flushed.error())));
    }
  }
  MQ_TRY_VOID(write_pass(true));
  for (size_t index = 0; index < changes.size(); ++index) {
    if (std::holds_alternative<DeleteChange>(changes[index]) && !deleted_first[index]) {
      MQ_TRY_VOID(delete_target(index));
    }
  }
  for (const auto& change : changes) outcome.applied_paths.push_back(relative_path_of(change));
  return outcome;
}

}  // namespace

Result<PushOutcome> icloud_push_changes(const fs::path& root, std::string_view project_key,
                                        const std::vector<RemoteChange>& changes, const ManifestBaseline* baseline,
                                        util::FileOps& ops, std::optional<std::string>* written_manifest_version) {
  PushOutcome outcome;
  if (changes.empty()) return outcome;
  for (const auto& change : changes) MQ_TRY(checks::validate_relative_path(relative_path_of(change)));
  MQ_TRY_VOID(require_store_folder(root));
  std::vector<fs::path> targets;
  for (const auto& change : changes) {
    targets.push_back(MQ_TRY(resolve_icloud_path(root, project_key, relative_path_of(change))));
  }
  const fs::path folder = MQ_TRY(icloud_project_dir(root, project_key));
  auto pushed = push_locked_batch(root, project_key, folder, changes, targets, baseline, ops, written_manifest_version);
  // A write that failed because the storage folder went meanwhile says so, as the next pass does.
  if (!pushed) MQ_TRY_VOID(require_store_folder(root));
  return pushed;
}

Result<PushOutcome> icloud_apply_changes(const fs::path& root, std::string_view project_key,
                                         const std::vector<RemoteChange>& changes) {
  return icloud_push_changes(root, project_key, changes, nullptr, util::system_file_ops());
}

VoidResult icloud_write_manifest(const fs::path& root, std::string_view project_key,
                                 const model::CloudManifest& manifest) {
  MQ_TRY_VOID(manifest.validate());
  const std::string text = MQ_TRY(manifest.to_json_pretty());
  MQ_TRY(icloud_apply_changes(root, project_key, {UpsertChange{std::string(kManifestFileName), text, std::nullopt}}));
  return {};
}

Result<std::vector<std::string>> list_icloud_resources(const fs::path& root, std::string_view project_key) {
  const fs::path folder = MQ_TRY(icloud_project_dir(root, project_key));
  std::vector<std::string> paths;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder, error))) return paths;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (!is_store_bookkeeping_path(relative) && checks::validate_relative_path(relative)) paths.push_back(relative);
  }
  if (error) {
    return fail(ErrorCode::IoError, fmt::format("Failed to list '{}': {}", folder.string(), io_text(error)));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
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

ICloudDriveProvider ICloudDriveProvider::create(std::string connection_id, fs::path container_root, util::FileOps& ops,
                                                std::shared_ptr<ManifestParseCache> manifest_cache) {
  const auto availability = is_folder(container_root) ? ICloudAvailability::Available : ICloudAvailability::NotEnabled;
  ICloudDriveProvider store(std::move(container_root), std::move(connection_id), availability);
  store.ops_ = &ops;
  store.manifest_cache_ = std::move(manifest_cache);
  return store;
}

ICloudDriveProvider ICloudDriveProvider::with_default_container(std::string connection_id) {
  fs::path root = default_icloud_container().value_or("/nonexistent/icloud/Marrowquill");
  return ICloudDriveProvider(std::move(root), std::move(connection_id), ICloudAvailability::Unsupported);
}

bool ICloudDriveProvider::folds_name_case() {
  if (!folds_name_case_) folds_name_case_ = ops_->folds_name_case(container_root_ / "projects", kStoreTempPrefix);
  return *folds_name_case_;
}

ProviderCapabilities ICloudDriveProvider::capabilities() const {
  return {false, false, false, true};
}

VoidResult ICloudDriveProvider::connect() {
  if (availability_ != ICloudAvailability::Available) {
    return fail(icloud_unavailable_error(availability_, container_root_));
  }
  // The folder was there when the store was made: gone since (removed, or its disk unmounted),
  // it is refused as a store made now would refuse it, never made again empty.
  if (!is_folder(container_root_)) {
    return fail(icloud_unavailable_error(ICloudAvailability::NotEnabled, container_root_));
  }
  const fs::path projects = container_root_ / "projects";
  if (!exists_following_links(projects)) {
    if (const auto error = create_folders_below(container_root_, projects)) {
      return fail(ErrorCode::IoError, fmt::format("Failed to create the projects folder '{}' of the storage folder: {}",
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
    return ConnectionHealth{State::Disconnected, missing_folder_text(container_root_), std::nullopt};
  }
  if (!connected_) return ConnectionHealth{State::Disconnected, "iCloud Drive provider is not connected", std::nullopt};
  if (!is_folder(container_root_)) {
    return ConnectionHealth{State::Error,
                            fmt::format("The storage folder '{}' is no longer accessible: it was removed or moved, or "
                                        "its disk is not mounted",
                                        util::path_text(container_root_)),
                            std::nullopt};
  }
  return ConnectionHealth{State::Healthy, std::nullopt, 0};
}

VoidResult ICloudDriveProvider::require_connected() const {
  if (!connected_) return fail(provider_error("iCloud Drive provider is not connected"));
  return {};
}

Result<std::optional<model::CloudManifest>> ICloudDriveProvider::read_manifest(std::string_view project_key) {
  MQ_TRY_VOID(require_connected());
  // A new look at the store: no folder found before stands for what is there now.
  read_folders_.reset();
  MQ_TRY_VOID(require_store_folder(container_root_));
  if (auto cached = read_manifest_cached(project_key)) return std::move(*cached);
  const std::int64_t read_at_ns = wall_clock_ns();
  auto file = MQ_TRY(read_icloud_manifest_file(container_root_, project_key));
  if (!file) {
    baselines_.insert_or_assign(std::string(project_key), ManifestBaseline{});
    return std::optional<model::CloudManifest>();
  }
  // The bytes are what a later push compares with, also when they do not read as a manifest:
  // only a rebuild that saw them may replace them.
  auto parsed = parse_icloud_manifest(file->bytes);
  baselines_.insert_or_assign(std::string(project_key), manifest_baseline(std::move(*file), read_at_ns));
  if (!parsed) return fail(std::move(parsed).error());
  return std::optional<model::CloudManifest>(std::move(*parsed));
}

std::optional<Result<std::optional<model::CloudManifest>>> ICloudDriveProvider::read_manifest_cached(
    std::string_view project_key) {
  if (!manifest_cache_) return std::nullopt;
  auto read = read_icloud_manifest_cached(container_root_, project_key, *manifest_cache_, wall_clock_ns());
  if (!read) return std::nullopt;
  ManifestBaseline baseline{true};
  if (read->settled) baseline.settled_version = read->version;
  baseline.hash = std::move(read->content_hash);
  baselines_.insert_or_assign(std::string(project_key), std::move(baseline));
  return Result<std::optional<model::CloudManifest>>(std::move(read->manifest));
}

VoidResult ICloudDriveProvider::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  MQ_TRY_VOID(require_connected());
  MQ_TRY_VOID(manifest.validate());
  const std::string text = MQ_TRY(manifest.to_json_pretty());
  MQ_TRY(push_changes(project_key, {UpsertChange{std::string(kManifestFileName), text, std::nullopt}}));
  return {};
}

Result<std::string> ICloudDriveProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
  MQ_TRY_VOID(require_connected());
  // A file read below the storage folder shows that folder and its "projects" folder standing.
  if (!read_folders_) read_folders_ = std::make_unique<domain::ProbeFolders>(container_root_);
  if (auto bytes = read_icloud_resource_without_links(*read_folders_, project_key, relative_path)) {
    return std::move(*bytes);
  }
  // A file of a storage folder that is gone is not missing from the store: the whole store is.
  MQ_TRY_VOID(require_store_folder(container_root_));
  return read_icloud_resource(container_root_, project_key, relative_path);
}

Result<PushOutcome> ICloudDriveProvider::push_changes(std::string_view project_key,
                                                      const std::vector<RemoteChange>& changes) {
  return push_changes_with_manifest(project_key, changes, nullptr);
}

Result<PushOutcome> ICloudDriveProvider::push_changes_with_manifest(
    std::string_view project_key, const std::vector<RemoteChange>& changes,
    std::shared_ptr<const model::CloudManifest> manifest) {
  MQ_TRY_VOID(require_connected());
  read_folders_.reset();
  const auto found = baselines_.find(std::string(project_key));
  const ManifestBaseline* baseline = found == baselines_.end() ? nullptr : &found->second;
  std::optional<std::string> written_version;
  auto outcome = MQ_TRY(icloud_push_changes(container_root_, project_key, changes, baseline, *ops_, &written_version));
  // The next push of this store plans on what this one wrote.
  for (const auto& change : changes) {
    if (!is_folder_manifest_upsert(change)) continue;
    const auto& upsert = std::get<UpsertChange>(change);
    const auto kept = outcome.kept_hashes.find(upsert.relative_path);
    std::string hash = kept != outcome.kept_hashes.end() ? kept->second : util::compute_content_hash(upsert.content);
    const std::string& text = upsert.content;
    baselines_.insert_or_assign(std::string(project_key), ManifestBaseline{true, std::nullopt, nullptr, hash});
    if (written_version) {
      keep_written_manifest(project_key, *written_version, std::move(manifest), std::move(hash), text);
    }
  }
  return outcome;
}

void ICloudDriveProvider::keep_written_manifest(std::string_view project_key, const std::string& version,
                                                std::shared_ptr<const model::CloudManifest> manifest, std::string hash,
                                                std::string_view text) {
  if (!manifest_cache_ || !manifest) return;
  // Kept only when the text reads back as exactly this manifest; else the next read parses the
  // text and meets whatever it holds.
  if (!manifest->validate_as_read()) {
    manifest_cache_->forget(container_root_.native(), project_key);
    return;
  }
  // Just written, so within the time-stamp granularity: the next read compares the bytes.
  manifest_cache_->keep(container_root_.native(), project_key, version,
                        parsed_entry(std::move(manifest), std::move(hash), text, false));
}

VoidResult ICloudDriveProvider::delete_resources(std::string_view project_key,
                                                 const std::vector<std::string>& relative_paths) {
  MQ_TRY_VOID(require_connected());
  read_folders_.reset();
  if (relative_paths.empty()) return {};
  MQ_TRY(icloud_push_changes(container_root_, project_key, deletions_for_paths(relative_paths), nullptr, *ops_));
  return {};
}

Result<std::vector<std::string>> ICloudDriveProvider::list_resources(std::string_view project_key) {
  MQ_TRY_VOID(require_connected());
  // What a lost manifest is rebuilt from: a storage folder that is gone holds no answer.
  MQ_TRY_VOID(require_store_folder(container_root_));
  return list_icloud_resources(container_root_, project_key);
}

Result<std::vector<std::string>> ICloudDriveProvider::discover_workspaces() {
  MQ_TRY_VOID(require_connected());
  return discover_icloud_workspaces(container_root_);
}

}  // namespace mq::provider
