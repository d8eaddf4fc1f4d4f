#include "core/service/context/context_service.h"
#include "core/service/projects/project_lookup.h"

#include "core/checks/validation.h"
#include "core/domain/context_copy.h"
#include "core/domain/context_presets.h"
#include "core/domain/context_scan.h"
#include "core/domain/insight.h"
#include "core/domain/path_safety.h"
#include "core/domain/project_root.h"
#include "core/domain/tracked_entry.h"
#include "core/model/context_resource.h"
#include "core/model/tracked_context.h"
#include "core/service/context/context_copy.h"
#include "core/service/projects/project_context_files.h"
#include "core/service/sync/kept_copy.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/project_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/file_read.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <unordered_set>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using storage::ContextResourceRepository;
using storage::Database;
using storage::FileStateRepository;
using storage::ProjectRepository;
using storage::TrackedContextRepository;

// How the folders the page names are called when one is refused as relative.
constexpr std::string_view kPageFolder = "Project path";

bool is_existing_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::status(path, error));
}

// A cloud-only project is described by its stored rows, inactive ones included.
model::ContextScanResult describe_stored_rows(const std::vector<model::ContextResource>& rows) {
  model::ContextScanResult result;
  for (const auto& row : rows) {
    model::ScannedResource resource;
    resource.relative_path = row.relative_path;
    resource.resource_type = row.resource_type;
    resource.content_hash = row.content_hash.value_or("");
    resource.size_bytes = static_cast<uint64_t>(std::max<int64_t>(row.size_bytes.value_or(0), 0));
    result.total_bytes += resource.size_bytes;
    result.resources.push_back(std::move(resource));
  }
  result.total_files = result.resources.size();
  return result;
}

// Upserts a row per file found; a row that cannot be built ends the refresh, a write that
// fails is skipped (the next scan writes it again).
VoidResult store_found_files(Database& db, std::string_view project_id, const model::ContextScanResult& scan) {
  for (const auto& resource : scan.resources) {
    const auto row = MQ_TRY(model::ContextResource::create(project_id, resource.relative_path, resource.resource_type,
                                                           resource.content_hash,
                                                           static_cast<int64_t>(resource.size_bytes), std::nullopt));
    (void)ContextResourceRepository::upsert(db, row);
    if (auto tracked = model::TrackedContext::create(project_id, resource.relative_path)) {
      (void)TrackedContextRepository::set_active(db, *tracked);
    }
  }
  return {};
}

// Rows of files no longer found go, with the tracked row of the same path; failures are
// ignored.
void forget_vanished_files(Database& db, std::string_view project_id, const model::ContextScanResult& scan) {
  std::unordered_set<std::string> found;
  for (const auto& resource : scan.resources) found.insert(resource.relative_path);
  auto rows = ContextResourceRepository::list_for_project(db, project_id);
  if (!rows) return;
  for (const auto& row : *rows) {
    if (found.contains(row.relative_path)) continue;
    (void)ContextResourceRepository::remove(db, project_id, row.relative_path);
    (void)db.execute("DELETE FROM tracked_contexts WHERE project_id = ?1 AND relative_path = ?2", project_id,
                     row.relative_path);
  }
}

// The default selection with what the project keeps beyond its patterns, as the sync pass
// takes it: the paths it tracks (a copy the editor kept beside a file, a file accepted from the
// store, a pattern the user tracks) and the paths it has file states for (a file another device
// sent). Without them a rescan would list fewer files than a sync carries, and would forget the
// tracked rows of the files it did not list. They are paths, not patterns: a file named
// "rules[v2].md" is listed, and a tracked "a*b.md" does not list "aXb.md". A selection the
// caller names is taken as it is.
Result<model::ContextSelection> scan_selection(Database& db, std::string_view project_id,
                                               const std::optional<model::ContextSelection>& named) {
  if (named) return *named;
  model::ContextSelection selection = model::ContextSelection::default_selection();
  for (const auto& tracked : MQ_TRY(TrackedContextRepository::list_for_project(db, project_id))) {
    if (tracked.is_active) selection.include_paths.push_back(domain::tracked_include_path(tracked.relative_path));
  }
  auto states = MQ_TRY(FileStateRepository::list_sync_columns_for_project(db, project_id));
  for (auto& state : states.rows) {
    selection.include_paths.push_back(std::move(state.relative_path));
  }
  return selection;
}

// The page sends the paths a scan listed; more than this is no list of context files.
constexpr std::size_t kMaxAvailablePaths = 10'000;

AppError insight_read_error(std::string_view reason) {
  return {ErrorCode::IoError, fmt::format("Failed to read context file for insight: {}", reason)};
}

AppError insight_too_large() {
  return insight_read_error(fmt::format("file is larger than {} bytes", domain::kContextTextLimitBytes));
}

// The whole file as UTF-8 text, opened without waiting (a FIFO or device is refused) and
// only up to the text limit, so a page-named path can neither stall the caller nor make it
// load a huge file.
Result<std::string> read_insight_text(const fs::path& file) {
  auto opened = util::ReadableFile::open(file);
  if (!opened) return fail(insight_read_error(opened.error().text()));
  if (opened->size() > domain::kContextTextLimitBytes) {
    return fail(insight_too_large());
  }
  // The size at the open does not bound a file that grows meanwhile: the limit does.
  auto bytes = opened->read_at_most(domain::kContextTextLimitBytes + 1);
  if (!bytes) return fail(insight_read_error(bytes.error().text()));
  if (bytes->size() > domain::kContextTextLimitBytes) {
    return fail(insight_too_large());
  }
  if (!util::is_valid_utf8(*bytes)) return fail(insight_read_error("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

Result<std::optional<std::vector<std::string>>> validated_paths(const std::optional<std::vector<std::string>>& paths) {
  if (!paths) return std::optional<std::vector<std::string>>();
  if (paths->size() > kMaxAvailablePaths) {
    return fail(
        AppError::validation(fmt::format("Too many available paths: at most {} are accepted", kMaxAvailablePaths)));
  }
  std::vector<std::string> normalised;
  normalised.reserve(paths->size());
  for (const auto& path : *paths) normalised.push_back(MQ_TRY(checks::validate_relative_path(path)));
  return std::optional<std::vector<std::string>>(std::move(normalised));
}

// A copy target named by the page: an existing folder, taken with its links resolved.
Result<fs::path> page_target_folder(const std::string& path) {
  MQ_TRY_VOID(domain::require_absolute_path(path, "Target project path"));
  return domain::canonical_project_root(path, "Target project directory does not exist: ");
}

struct FolderCopyTarget {
  fs::path root;
  // The project the copied files are enrolled in: none when they land somewhere else.
  std::optional<std::string> project_id;
};

// The target path when given; else the target project's own folder; else the source
// project's folder, where nothing is enrolled under a target id that names no project with
// a folder (its rows would describe files in another project's folder).
Result<FolderCopyTarget> folder_copy_target(Database& db, const model::Project& source,
                                            const std::optional<std::string>& target_project_id,
                                            const std::optional<std::string>& target_project_path) {
  if (target_project_path && !util::is_blank(*target_project_path)) {
    return FolderCopyTarget{MQ_TRY(page_target_folder(util::trim_white_space(*target_project_path))),
                            target_project_id};
  }
  if (target_project_id) {
    const auto target = ProjectRepository::find_by_id(db, *target_project_id);
    if (target && *target && (*target)->local_path) return FolderCopyTarget{*(*target)->local_path, target_project_id};
  }
  return FolderCopyTarget{*source.local_path, std::nullopt};
}

// The saves a copy kept beside the files it meant to write are listed, recorded and told, as
// the editor's are.
void make_kept_saves_visible(CoreServiceContainer& container, const std::vector<CopyKeptSave>& kept) {
  for (const auto& save : kept) {
    const auto project = container.get_project(save.project_id);
    if (!project) continue;
    make_conflict_copy_visible(
        container, *project, save.copy,
        fmt::format("'{}' was saved again while a copy was being written to it: the earlier save is kept as '{}'",
                    save.relative_path, save.copy));
  }
}

}  // namespace

Result<std::vector<model::ContextPreset>> ContextService::detect_context_presets(const fs::path& path) {
  MQ_TRY_VOID(domain::require_absolute_path(path, kPageFolder));
  if (!is_existing_directory(path)) {
    return fail(AppError::validation(fmt::format("Invalid project directory: {}", path.string())));
  }
  return domain::detect_presets(path);
}

Result<model::ContextScanResult> ContextService::scan_path_context(
    const fs::path& path, const std::optional<model::ContextSelection>& selection) {
  MQ_TRY_VOID(domain::require_absolute_path(path, kPageFolder));
  if (!is_existing_directory(path)) {
    return fail(AppError::validation(fmt::format("Path does not exist or is not a directory: {}", path.string())));
  }
  return domain::scan_context_tree(path, selection.value_or(model::ContextSelection::default_selection()));
}

Result<model::ContextScanResult> ContextService::scan_project_context(
    CoreServiceContainer& container, std::string_view project_id,
    const std::optional<model::ContextSelection>& selection) {
  const model::Project project =
      MQ_TRY(container.with_database([&](Database& db) { return load_project(db, project_id); }));
  if (!project.local_path) {
    return container.with_database([&](Database& db) -> Result<model::ContextScanResult> {
      return describe_stored_rows(MQ_TRY(ContextResourceRepository::list_for_project(db, project.id)));
    });
  }
  const model::ContextSelection wanted =
      MQ_TRY(container.with_database([&](Database& db) { return scan_selection(db, project.id, selection); }));
  // The folder is walked and every file read without the database lock: a slow disk, or a
  // pipe put among the files, must not stall every other user of the database.
  auto scan = MQ_TRY(domain::scan_context_tree(*project.local_path, wanted, nullptr, container.tree_entry_limit()));
  return container.with_database([&](Database& db) -> Result<model::ContextScanResult> {
    // The rows describe the folder just scanned: a project removed or moved meanwhile keeps
    // what it has.
    const model::Project current = MQ_TRY(load_project(db, project.id));
    if (current.local_path != project.local_path) {
      return fail(AppError::conflict("Project folder changed during the context scan; scan again"));
    }
    // A row per file found, in one commit.
    MQ_TRY_VOID(storage::in_one_commit(db, "scanned_context_files", [&]() -> VoidResult {
      MQ_TRY_VOID(store_found_files(db, project.id, scan));
      // A folder too large to walk whole may hold files the scan did not reach: none is forgotten.
      if (!scan.tree_too_large) forget_vanished_files(db, project.id, scan);
      return {};
    }));
    return scan;
  });
}

VoidResult ContextService::untrack_context_path(CoreServiceContainer& container, std::string_view project_id,
                                                std::string_view relative_path) {
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  return container.with_database([&](Database& db) -> VoidResult {
    (void)db.execute("DELETE FROM tracked_contexts WHERE project_id = ?1 AND relative_path = ?2", project_id,
                     normalised);
    MQ_TRY(db.execute("DELETE FROM context_resources WHERE project_id = ?1 AND relative_path = ?2", project_id,
                      normalised));
    MQ_TRY(db.execute("DELETE FROM file_states WHERE project_id = ?1 AND relative_path = ?2", project_id, normalised));
    return {};
  });
}

Result<fs::path> ContextService::validate_context_path(const fs::path& project_root, std::string_view relative_path) {
  MQ_TRY_VOID(domain::require_absolute_path(project_root, kPageFolder));
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  const fs::path canonical_root = MQ_TRY(domain::canonical_project_root(project_root, "Project root does not exist: "));
  const fs::path joined = canonical_root / normalised;
  MQ_TRY(domain::safe_join_under_root(canonical_root, joined));
  if (domain::is_build_or_dependency_path(normalised)) {
    return fail(AppError::validation(fmt::format("Path '{}' resides in a build or dependency directory", normalised)));
  }
  return joined;
}

Result<model::ContextFileContent> ContextService::read_context_file(const fs::path& root,
                                                                    std::string_view relative_path) {
  MQ_TRY_VOID(domain::require_absolute_path(root, kPageFolder));
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  MQ_TRY(validate_context_path(root, normalised));
  return domain::read_context_file_text(root, normalised);
}

VoidResult ContextService::reveal_in_file_manager(const fs::path& project_folder,
                                                  const std::optional<std::string>& relative_path,
                                                  const domain::PathOpener& open) {
  MQ_TRY_VOID(domain::require_absolute_path(project_folder, kPageFolder));
  std::error_code error;
  if (!fs::exists(fs::status(project_folder, error)) || error) {
    return fail(AppError::validation(fmt::format("Project directory does not exist: {}", project_folder.string())));
  }
  if (!relative_path) return domain::reveal_path_in_file_manager(project_folder, open);
  const std::string normalised = MQ_TRY(checks::validate_relative_path(*relative_path));
  return domain::reveal_path_in_file_manager(project_folder / normalised, open);
}

Result<model::ContextFileInsight> ContextService::get_project_context_insight(CoreServiceContainer& container,
                                                                              std::string_view project_id,
                                                                              std::string_view relative_path) {
  const model::Project project =
      MQ_TRY(container.with_database([&](Database& db) { return load_project(db, project_id); }));
  if (!project.local_path) {
    return fail(AppError::validation("Cannot get insight for cloud-only project without local files"));
  }
  const fs::path file = MQ_TRY(validate_context_path(*project.local_path, relative_path));
  // Read without the database lock, which a slow or blocked file would otherwise hold.
  const std::string text = MQ_TRY(read_insight_text(file));
  std::vector<std::string> known_paths;
  auto rows = MQ_TRY(container.with_database(
      [&](Database& db) { return TrackedContextRepository::list_for_project(db, project.id); }));
  for (auto& row : rows) known_paths.push_back(std::move(row.relative_path));
  return domain::classify_context_file(relative_path, text, known_paths);
}

Result<model::ContextFileContent> ContextService::read_project_context_file(CoreServiceContainer& container,
                                                                            std::string_view project_id,
                                                                            std::string_view relative_path) {
  return service::read_project_context_file(container, project_id, relative_path);
}

Result<model::ContextFileContent> ContextService::fetch_context_file(CoreServiceContainer& container,
                                                                     provider::StorageProvider* store,
                                                                     std::string_view project_id,
                                                                     std::string_view relative_path) {
  return service::fetch_context_file(container, store, project_id, relative_path);
}

VoidResult ContextService::write_project_context_file(CoreServiceContainer& container, std::string_view project_id,
                                                      std::string_view relative_path, std::string_view content,
                                                      const std::optional<std::string>& expected_hash) {
  return service::write_project_context_file(container, project_id, relative_path, content, expected_hash);
}

VoidResult ContextService::keep_editor_text_as_copy(CoreServiceContainer& container, std::string_view project_id,
                                                    std::string_view relative_path, std::string_view copy_path,
                                                    std::string_view content) {
  return service::keep_editor_text_as_copy(container, project_id, relative_path, copy_path, content);
}

VoidResult ContextService::delete_project_context_file(CoreServiceContainer& container, std::string_view project_id,
                                                       std::string_view relative_path,
                                                       const std::optional<std::string>& expected_hash,
                                                       util::FileOps& ops) {
  return service::delete_project_context_file(container, project_id, relative_path, expected_hash, ops);
}

Result<model::ContextFileInsight> ContextService::get_context_insight(
    const fs::path& project_path, std::string_view relative_path,
    const std::optional<std::vector<std::string>>& available_paths) {
  MQ_TRY_VOID(domain::require_absolute_path(project_path, kPageFolder));
  const fs::path file = MQ_TRY(validate_context_path(project_path, relative_path));
  const auto known_paths = MQ_TRY(validated_paths(available_paths));
  const std::string text = MQ_TRY(read_insight_text(file));
  return domain::classify_context_file(relative_path, text, known_paths);
}

Result<model::ResourceCopyResult> ContextService::copy_context_resource(
    CoreServiceContainer& container, std::string_view project_id,
    const std::optional<std::string>& source_relative_path, std::string_view destination,
    const std::optional<std::string>& snippet, model::CopyMode mode,
    const std::optional<std::string>& shown_existing_hash) {
  CopyWrites writes{container.file_ops(), {}};
  auto copied = container.with_database([&](Database& db) -> Result<model::ResourceCopyResult> {
    const model::Project project = MQ_TRY(load_project(db, project_id));
    const std::optional<fs::path> root =
        project.local_path ? std::optional<fs::path>(*project.local_path) : std::nullopt;
    return copy_context_resource_to_path(db, project.id, root, source_relative_path, destination, snippet, mode, writes,
                                         shown_existing_hash);
  });
  make_kept_saves_visible(container, writes.kept_saves);
  return copied;
}

Result<model::FolderCopyResult> ContextService::copy_context_folder(
    CoreServiceContainer& container, std::string_view source_project_id, std::string_view source_folder,
    const std::optional<std::string>& target_project_id, const std::optional<std::string>& target_project_path,
    const std::optional<std::string>& target_folder, bool overwrite) {
  CopyWrites writes{container.file_ops(), {}};
  auto copied = container.with_database([&](Database& db) -> Result<model::FolderCopyResult> {
    const auto source = MQ_TRY(ProjectRepository::find_by_id(db, source_project_id));
    if (!source) {
      return fail(AppError::not_found(fmt::format("Source project '{}' not found", source_project_id)));
    }
    // Without a folder of its own there is nothing to copy from: the working folder of the
    // process is no project's folder.
    if (!source->local_path) {
      return fail(AppError::validation("Cannot copy a context folder from a cloud-only project without local folder"));
    }
    const auto target = MQ_TRY(folder_copy_target(db, *source, target_project_id, target_project_path));
    return copy_context_folder_across_projects(db, source->id, *source->local_path, source_folder, target.project_id,
                                               target.root, target_folder, overwrite, writes);
  });
  make_kept_saves_visible(container, writes.kept_saves);
  return copied;
}

std::vector<model::ContextDestination> ContextService::get_agent_context_destinations() {
  return domain::agent_context_destinations();
}

}  // namespace mq::service
