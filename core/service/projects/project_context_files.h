#pragma once

#include "core/model/context_file_content.h"
#include "core/provider/traits.h"
#include "core/result.h"
#include "core/service/core_service_container.h"
#include "core/util/file_ops.h"

#include <optional>
#include <string>
#include <string_view>

namespace mq::service {

// One context file of a registered project, addressed by project id and relative path.

// The local copy when the folder holds it, else the copy in the project's store; a project
// whose ingest policy is preview-only, or a file whose row is a preview row, prefers the
// store's copy. A first attempt that fails on the store's credentials is repeated once with
// the active connection. The database lock is never held across a store call.
[[nodiscard]] Result<model::ContextFileContent> read_project_context_file(CoreServiceContainer& container,
                                                                          std::string_view project_id,
                                                                          std::string_view relative_path);

// The read itself, with the store chosen by the caller (none: local copy only).
[[nodiscard]] Result<model::ContextFileContent> fetch_context_file(CoreServiceContainer& container,
                                                                   provider::StorageProvider* store,
                                                                   std::string_view project_id,
                                                                   std::string_view relative_path);

// The refusal of an editor's save or delete whose file is no longer the one it opened.
inline constexpr std::string_view kChangedOnDiskMessage = "This file changed on disk since you opened it";

// Writes the text atomically under the project's folder and enrols the file (resource,
// tracked and file-state rows; the synchronised base is kept). Holds the database lock for
// the whole run, so the disk change and its rows are never interleaved with another user.
// With `expected_hash` (the hash of the copy the editor opened) the write goes through the
// guarded writer: a file on disk that holds anything else, now or while the text is staged,
// stays as it is and the write fails with ConflictError; a save the writer had to keep beside
// the file (the path written again meanwhile) is tracked and told as a conflict copy. A file
// that is gone is written anew unless another one takes its name meanwhile. Without it the file
// is replaced whatever it holds.
[[nodiscard]] VoidResult write_project_context_file(CoreServiceContainer& container, std::string_view project_id,
                                                    std::string_view relative_path, std::string_view content,
                                                    const std::optional<std::string>& expected_hash = std::nullopt);

// Keeps the editor's text, whose save met another copy on disk, beside `relative_path` under
// `copy_path` (a free name the page chose): written only while that name is free, enrolled as a
// save is, and recorded as a conflict copy the way the sync pass records the copies it keeps
// (tracked, in the history, told by a notice), so it is listed and carried to the store. A name
// taken meanwhile fails with ConflictError and nothing is written over it.
[[nodiscard]] VoidResult keep_editor_text_as_copy(CoreServiceContainer& container, std::string_view project_id,
                                                  std::string_view relative_path, std::string_view copy_path,
                                                  std::string_view content);

// Removes the local file (a link itself, never what it points to), forgets its resource row,
// drops the local hash from its file state and queues the deletion for the next sync; the
// path stays tracked. A file that cannot be removed fails before any row changes. With
// `expected_hash` a file that holds anything else is left in place and the delete fails with
// ConflictError (a save kept beside it is told as a conflict copy, as with the save).
[[nodiscard]] VoidResult delete_project_context_file(CoreServiceContainer& container, std::string_view project_id,
                                                     std::string_view relative_path,
                                                     const std::optional<std::string>& expected_hash = std::nullopt,
                                                     util::FileOps& ops = util::system_file_ops());

}  // namespace mq::service
