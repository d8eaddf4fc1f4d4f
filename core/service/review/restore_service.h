#pragma once

#include "core/model/cloud_manifest.h"
#include "core/model/restore.h"
#include "core/model/sync_plan.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/util/time_format.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mq::service {

using model::RestoreItemStatus;
using model::RestoreOptions;
using model::RestorePreview;
using model::RestorePreviewItem;
using model::RestoreResult;
using model::RestoreStrategy;

// A restore either ran, or found its project busy with another synchronisation-type
// operation and answered as they do (already_syncing, nothing written).
using RestoreAnswer = std::variant<RestoreResult, model::CommitResult>;

// The local path of a path read from a remote manifest: ".." anywhere or an absolute-looking
// path is SECURITY_VIOLATION, then the path must normalise and stay under the folder.
[[nodiscard]] Result<std::filesystem::path> resolve_remote_manifest_path(const std::filesystem::path& folder,
                                                                         std::string_view relative_path);

// Every manifest entry against the local folder, in manifest order; the first error ends it.
[[nodiscard]] Result<RestorePreview> build_restore_preview(const std::filesystem::path& folder,
                                                           const model::CloudManifest& manifest);

// The name a divergent local file is moved to before a restore writes over it:
// "{path}.bak.{unix seconds}", with ".1", ".2", ... appended while that name is taken, so an
// earlier backup is never replaced.
[[nodiscard]] std::string restore_backup_name(std::string_view relative_path, int64_t unix_seconds, int attempt);

// The backup name of a file for the current second and an attempt (0 first, the next one while
// the name is taken).
using BackupNamer = std::function<std::string(std::string_view relative_path, int64_t unix_seconds, int attempt)>;

// Moves the local file at the relative path to its backup name (`name_for` of the current
// second; restore_backup_name when none) in one move that never replaces anything, so its bytes are never copied or
// half-written. The backup's relative path; none when the file could not be moved, and it then
// stays as it is.
[[nodiscard]] std::optional<std::string> back_up_local_file(const std::filesystem::path& folder,
                                                            const std::string& relative_path,
                                                            util::FileOps& ops = util::system_file_ops(),
                                                            const BackupNamer& name_for = nullptr);

// What becomes of a backup that back_up_local_file made once the write that was to take the
// freed name is done. When the write failed (a full or read-only disk, a disk pulled out), the
// backup goes back to its name while that name is free, and `backup` is emptied: the user's bytes
// take their name again rather than leave it empty, which a pass would read as a deletion to push.
// A backup that stays is listed as a conflict copy, with `kept_message(backup)` as its notice.
void settle_backup_after_write(CoreServiceContainer& container, const model::Project& project,
                               const std::filesystem::path& folder, const std::string& relative_path, bool written,
                               std::optional<std::string>& backup,
                               const std::function<std::string(const std::string& backup)>& kept_message);

class RestoreService {
 public:
  [[nodiscard]] static Result<RestorePreview> preview_project_restore(CoreServiceContainer& container,
                                                                      std::string_view project_id);

  // Writes the store's files into the project folder under the project's sync guard. The
  // answer is a success only when every file asked for came back (a divergent file kept by
  // choice is no shortfall); otherwise its status is failed and its message names each file
  // left behind and why.
  [[nodiscard]] static Result<RestoreAnswer> execute_project_restore(CoreServiceContainer& container,
                                                                     std::string_view project_id,
                                                                     const std::optional<RestoreOptions>& options);

  // The project's remote manifest as the store holds it, or none; reads only.
  [[nodiscard]] static Result<std::optional<model::CloudManifest>> discover_remote_context(
      CoreServiceContainer& container, std::string_view project_id);
};

}  // namespace mq::service
