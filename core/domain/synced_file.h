#pragma once

#include "core/domain/file_writer.h"
#include "core/domain/local_file_probe.h"
#include "core/model/context_selection.h"
#include "core/result.h"
#include "core/util/file_ops.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mq::domain {

// The largest file the engine reads from a project folder: the scan selects nothing larger.
inline constexpr std::uint64_t kSyncedFileMaxBytes = model::ContextSelection::kDefaultMaxFileSizeBytes;

// A sync step that was left out, and why (the next pass looks at the path again).
struct SkippedSyncStep {
  std::string reason;
  // A save that arrived while the step was under way and had to be kept beside its file
  // (relative path): the caller makes it known to the user.
  std::optional<std::string> kept_copy;
};

// Writes downloaded bytes (text or binary, as they are) through the guarded replacement of the
// file writer, only while the path still holds what the plan saw: `expected_local_hash` is the
// local content the plan assumed (none: no file). A link on the way, a non-file or different
// content is left untouched and comes back as skipped, also when it changes while the bytes
// are being written. The caller has checked the bytes against the manifest's hash. Write
// errors fail the step. With WriteFlush::Batch the caller flushes the written files together
// before it records them as synchronised. StagedBytes::StoresCopy says the bytes are the store's
// (a download, an incoming change, a restore), so that a staged copy a kill cuts short is told
// from a user's bytes.
[[nodiscard]] Result<std::optional<SkippedSyncStep>> write_synced_file(
    const std::filesystem::path& root, std::string_view relative_path, std::string_view bytes,
    const std::optional<std::string>& expected_local_hash, util::FileOps& ops = util::system_file_ops(),
    WriteFlush flush = WriteFlush::Own, StagedBytes staged = StagedBytes::Anyones);

// The same, the look beforehand made through the folders held for the write before (the
// writes of one pass come folder by folder).
[[nodiscard]] Result<std::optional<SkippedSyncStep>> write_synced_file(
    ProbeFolders& looks, std::string_view relative_path, std::string_view bytes,
    const std::optional<std::string>& expected_local_hash, util::FileOps& ops, WriteFlush flush,
    StagedBytes staged = StagedBytes::Anyones);

// Deletes a local file for the engine through the guarded deletion of the file writer, only
// while it still holds `expected_hash` (the base the plan assumed). A path already gone counts
// as deleted; a changed file, a link or a non-file is skipped; a failed removal is an error.
[[nodiscard]] Result<std::optional<SkippedSyncStep>> delete_synced_file(const std::filesystem::path& root,
                                                                        std::string_view relative_path,
                                                                        std::string_view expected_hash,
                                                                        util::FileOps& ops = util::system_file_ops());

// Whether the file at `relative_path`, as `probe` found it, is the local file a screen showed
// the user (`shown`: its hash; none when it showed no file). A file over the probe's size bound
// is hashed whole, as the screen hashed it.
[[nodiscard]] bool local_file_is_as_shown(const std::filesystem::path& root, std::string_view relative_path,
                                          const LocalPathProbe& probe, const std::optional<std::string>& shown);

// Content hashes as the manifest may carry them: an optional "sha256:" prefix, either case.
[[nodiscard]] bool content_hashes_match(std::string_view left, std::string_view right);

// The one form of a content hash that content_hashes_match takes for the same: lower case, no
// prefix. For sets of hashes.
[[nodiscard]] std::string comparable_content_hash(std::string_view hash);

}  // namespace mq::domain
