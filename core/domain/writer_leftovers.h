#pragma once

#include "core/domain/context_scan.h"
#include "core/result.h"
#include "core/util/file_ops.h"
#include "core/util/time_format.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::domain {

// The temporary files the file writer leaves in a project folder when its process is killed:
// staged content not yet moved in, or a file moved aside while a replacement or deletion
// checked it, which may be the only copy of a user's last save. Their names carry nothing but
// the writer's prefix and six random characters, so only where one lies and what the project's
// files hold around it tell which file it was written for.

// One leftover, as it was looked at.
struct WriterLeftover {
  // Relative to the project folder: ".claude/.tmp_quill_Ab12Cd".
  std::string relative_path;
  // The folder that holds it, relative to the project folder; "" for the project folder itself.
  std::string folder;
  // The hash of its bytes; none when they cannot be read or are more than a synchronised file
  // may hold.
  std::optional<std::string> hash;
  // When its bytes were last written: a file moved aside keeps the time of the save it holds.
  util::Timestamp written_at{};
  // Empty, or holding the bytes of the folder's letter-case probe (its own name): no one's bytes.
  bool holds_nothing = false;
  // Named as the writer stages a copy of the store's bytes: unless an exchange swapped it with the
  // file it was for, it holds those bytes (whole or cut short), never a user's.
  bool store_copy = false;
};

// The writer's leftovers in the given folders of the project (relative to the root; "" is the
// root itself): regular files named exactly as its temporary files, whatever their age (the
// caller makes sure no write of the project runs). Only names are listed until one has that
// shape. A folder a scan of the project read (`scanned`, with is_writer_temporary_name as its
// wanted names) is not listed again: only the names the scan met there are looked at, so the
// scan must have run after the last write that may have left one (as a pass's own scan does,
// under its sync guard).
[[nodiscard]] std::vector<WriterLeftover> find_writer_leftovers(const std::filesystem::path& root,
                                                                const std::vector<std::string>& folders,
                                                                const ScannedFolderNames* scanned = nullptr);

// Removes a leftover whose bytes are kept elsewhere (or that holds nothing).
[[nodiscard]] util::SysResult<void> remove_writer_leftover(const std::filesystem::path& root,
                                                           const WriterLeftover& leftover,
                                                           util::FileOps& ops = util::system_file_ops());

// Moves a leftover back to the name in its folder of the file it was moved aside from, only while
// nothing stands there (EEXIST otherwise), and flushes the folder: what the killed write would
// have done with it.
[[nodiscard]] util::SysResult<void> put_writer_leftover_back(const std::filesystem::path& root,
                                                             const WriterLeftover& leftover, std::string_view file_name,
                                                             util::FileOps& ops = util::system_file_ops());

// Makes a leftover a conflict copy of `copy_of` (a project path), beside it and named as the
// writer names its conflict copies, from the time the leftover's bytes were written, so that a
// look killed midway picks the same name again. The first name free at the look is handed to
// `claim` (which makes the copy known) before the leftover moves there, never over anything; a
// failed claim leaves the leftover where it is. The bytes are flushed before the move, the
// folders after it, so the copy is durable before the hidden name is gone, and at every instant
// one of the two names holds the bytes. Gives the copy's relative path.
[[nodiscard]] Result<std::string> keep_writer_leftover_as_copy(
    const std::filesystem::path& root, const WriterLeftover& leftover, std::string_view copy_of,
    const std::function<VoidResult(std::string_view copy)>& claim, util::FileOps& ops = util::system_file_ops());

}  // namespace mq::domain
