#pragma once

#include "core/domain/context_file_reader.h"
#include "core/model/context_file_content.h"
#include "core/model/context_insight.h"
#include "core/model/context_results.h"
#include "core/model/context_selection.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/util/file_ops.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace mq::service {

// The context-file operations behind the commands: presets, scans (a registered project's scan
// refreshes its tracked rows), untracking, path checks, reading, reveal and insight. Every
// relative path from outside is normalised and resolved under its project root first. A folder
// the page names must be absolute (VALIDATION_ERROR "Project path must be an absolute path:
// '<folder>'"): it is never taken against the working folder of the process.
struct ContextService {
  [[nodiscard]] static Result<std::vector<model::ContextPreset>> detect_context_presets(
      const std::filesystem::path& path);

  // Scans any folder; the database is not touched.
  [[nodiscard]] static Result<model::ContextScanResult> scan_path_context(
      const std::filesystem::path& path, const std::optional<model::ContextSelection>& selection);

  // Scans the project's folder (without the database lock: no file is read under it) and
  // then, under the lock, makes its context_resources and tracked_contexts rows match the
  // files found. A cloud-only
  // project returns its stored rows and writes nothing.
  [[nodiscard]] static Result<model::ContextScanResult> scan_project_context(
      CoreServiceContainer& container, std::string_view project_id,
      const std::optional<model::ContextSelection>& selection);

  // Forgets one path of a project: its tracked, resource and file-state rows.
  [[nodiscard]] static VoidResult untrack_context_path(CoreServiceContainer& container, std::string_view project_id,
                                                       std::string_view relative_path);

  // The canonical project root joined with the normalised path, once the path is known to
  // stay under the root and outside build and dependency folders. The file need not exist.
  [[nodiscard]] static Result<std::filesystem::path> validate_context_path(const std::filesystem::path& project_root,
                                                                           std::string_view relative_path);

  [[nodiscard]] static Result<model::ContextFileContent> read_context_file(const std::filesystem::path& root,
                                                                           std::string_view relative_path);

  [[nodiscard]] static VoidResult reveal_in_file_manager(const std::filesystem::path& project_folder,
                                                         const std::optional<std::string>& relative_path,
                                                         const domain::PathOpener& open = domain::launch_xdg_open);

  // Insight of a registered project's file, with the project's tracked paths as known paths.
  [[nodiscard]] static Result<model::ContextFileInsight> get_project_context_insight(CoreServiceContainer& container,
                                                                                     std::string_view project_id,
                                                                                     std::string_view relative_path);

  // One file of a registered project: read (local, else from its store), written (and
  // enrolled), deleted (and queued for the next sync). See project_context_files.h.
  [[nodiscard]] static Result<model::ContextFileContent> read_project_context_file(CoreServiceContainer& container,
                                                                                   std::string_view project_id,
                                                                                   std::string_view relative_path);
  [[nodiscard]] static Result<model::ContextFileContent> fetch_context_file(CoreServiceContainer& container,
                                                                            provider::StorageProvider* store,
                                                                            std::string_view project_id,
                                                                            std::string_view relative_path);
  [[nodiscard]] static VoidResult write_project_context_file(
      CoreServiceContainer& container, std::string_view project_id, std::string_view relative_path,
      std::string_view content, const std::optional<std::string>& expected_hash = std::nullopt);
  [[nodiscard]] static VoidResult keep_editor_text_as_copy(CoreServiceContainer& container, std::string_view project_id,
                                                           std::string_view relative_path, std::string_view copy_path,
                                                           std::string_view content);
  [[nodiscard]] static VoidResult delete_project_context_file(
      CoreServiceContainer& container, std::string_view project_id, std::string_view relative_path,
      const std::optional<std::string>& expected_hash = std::nullopt, util::FileOps& ops = util::system_file_ops());

  // Insight of a file of any folder the page names; `available_paths` are the other known
  // paths it relates the file to. Every path is checked before anything is read.
  [[nodiscard]] static Result<model::ContextFileInsight> get_context_insight(
      const std::filesystem::path& project_path, std::string_view relative_path,
      const std::optional<std::vector<std::string>>& available_paths);

  // One context file, or a snippet, copied into the project's folder (and enrolled there) or
  // onto an absolute path. Holds the database lock for the whole copy. An overwrite given the
  // hash a collision showed replaces only that text.
  [[nodiscard]] static Result<model::ResourceCopyResult> copy_context_resource(
      CoreServiceContainer& container, std::string_view project_id,
      const std::optional<std::string>& source_relative_path, std::string_view destination,
      const std::optional<std::string>& snippet, model::CopyMode mode,
      const std::optional<std::string>& shown_existing_hash = std::nullopt);

  // A context folder of a project with a local folder copied into the folder of the target
  // project (by path when one is given, else by id), or into the source project's own folder.
  // Holds the database lock for the whole copy.
  [[nodiscard]] static Result<model::FolderCopyResult> copy_context_folder(
      CoreServiceContainer& container, std::string_view source_project_id, std::string_view source_folder,
      const std::optional<std::string>& target_project_id, const std::optional<std::string>& target_project_path,
      const std::optional<std::string>& target_folder, bool overwrite);

  [[nodiscard]] static std::vector<model::ContextDestination> get_agent_context_destinations();
};

}  // namespace mq::service
