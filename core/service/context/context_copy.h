#pragma once

#include "core/model/context_results.h"
#include "core/result.h"
#include "core/storage/db.h"
#include "core/util/file_ops.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// Copies of context material into a project or onto any absolute path, on a connection the
// caller holds locked for the whole copy, so that no other database user sees the files
// written without their rows. Each finished copy is logged as one sync activity.
//
// Every file is written through the guarded writer: a copy replaces only the version it looked
// at (and built its text from), and writes a new file only while the name stays free, so a save
// the user makes at that instant is never lost.

// A save that landed under a copy's target name twice while the copy was writing it: the newest
// stays at the name and the earlier one is kept beside it under `copy` (relative to the folder of
// the project that holds it). The caller makes it visible once the database lock is released.
struct CopyKeptSave {
  std::string project_id;
  std::string relative_path;
  std::string copy;
};

// How a copy writes: the file calls (a test hooks them) and the kept saves it met.
struct CopyWrites {
  util::FileOps& ops;
  std::vector<CopyKeptSave> kept_saves;
};

// One file or one snippet. A relative destination lies under `root` and is enrolled in the
// project's file states and tracked paths; an absolute one is written anywhere, and enrolled in
// the registered project whose folder holds it, if any. `root` is the project's folder; without
// one only an absolute destination with a snippet can be written (nothing is ever read or
// written relative to the working folder). A file that is written there while the copy writes
// it (or that appears under a new file's name meanwhile) is left as it is: a create_new copy
// then reports the collision, any other fails with a ConflictError. An overwrite given
// `shown_existing_hash` (the text a collision showed) replaces only that text: a file saved
// since, or gone, is left as it is and the copy fails with a ConflictError.
[[nodiscard]] Result<model::ResourceCopyResult> copy_context_resource_to_path(
    storage::Database& db, std::string_view project_id, const std::optional<std::filesystem::path>& root,
    const std::optional<std::string>& source_relative_path, std::string_view destination,
    const std::optional<std::string>& snippet, model::CopyMode mode, CopyWrites& writes,
    const std::optional<std::string>& shown_existing_hash = std::nullopt);

// A whole context folder of one project into another project's folder (or the same one, under
// another name). Secrets, build folders and links are left out unlisted; a file that cannot be
// copied (not text, too large, unreadable, not writable, already there without `overwrite`, or
// written by someone else while the copy ran) is skipped and listed with its reason, and the
// others are copied. With a target project id,
// what was written is enrolled in that project. A failure part-way (the folders themselves, the
// database) leaves what was written, with its rows, and logs nothing.
[[nodiscard]] Result<model::FolderCopyResult> copy_context_folder_across_projects(
    storage::Database& db, std::string_view source_project_id, const std::filesystem::path& source_root,
    std::string_view source_folder, const std::optional<std::string>& target_project_id,
    const std::filesystem::path& target_root, const std::optional<std::string>& target_folder, bool overwrite,
    CopyWrites& writes);

}  // namespace mq::service
