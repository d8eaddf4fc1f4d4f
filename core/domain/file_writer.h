#pragma once

#include "core/result.h"
#include "core/util/file_ops.h"
#include "core/util/time_format.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace mq::domain {

// Writes and deletes retry this often, doubling the wait from the first one
// (25, 50, 100, 200, 400 ms: 775 ms at most).
inline constexpr int kFileLockRetries = 5;
inline constexpr std::chrono::milliseconds kFileLockFirstWait{25};

// Permission denied, would block, resource or text file busy: a transient state of a file
// that another program holds open, worth waiting for. Anything else fails at once.
[[nodiscard]] bool is_file_lock_error(const std::error_code& error);

// Renames the temporary file onto the target, retrying lock errors; the temporary file is
// consumed (removed when the rename finally fails).
[[nodiscard]] VoidResult persist_with_retry(util::TempFile temp_file, const std::filesystem::path& target, int retries,
                                            std::chrono::milliseconds first_wait,
                                            util::FileOps& ops = util::system_file_ops());

// Removes one file (or one symbolic link itself), retrying lock errors.
[[nodiscard]] VoidResult delete_with_retry(const util::FolderEntry& entry, int retries,
                                           std::chrono::milliseconds first_wait,
                                           util::FileOps& ops = util::system_file_ops());

// The write itself: resolves the target under the root, writes the content to a temporary
// file beside it, flushes it, carries over the permission bits of an existing target (a new
// file stays 0600) and renames it into place. Readers see the old or the new content,
// never a half-written file. Once the target is checked, its folder is held open (made where
// missing) and every call goes through it: a folder of the path swapped for a link meanwhile
// cannot lead the write out of the project. Returns the normalised relative path.
[[nodiscard]] Result<std::string> replace_file_atomically(const std::filesystem::path& root,
                                                          std::string_view relative_path, std::string_view content,
                                                          util::FileOps& ops = util::system_file_ops());

// Replaces the file atomically, then returns what `read_back(root, normalised_relative_path)`
// gives (the context-file reader), unchanged: an error of the read-back is the error of the
// write although the file has already been replaced.
template <typename ReadBack>
auto write_file_atomically(const std::filesystem::path& root, std::string_view relative_path, std::string_view content,
                           ReadBack&& read_back, util::FileOps& ops = util::system_file_ops())
    -> std::invoke_result_t<ReadBack&, const std::filesystem::path&, const std::string&> {
  auto written = replace_file_atomically(root, relative_path, content, ops);
  if (!written) return fail(std::move(written).error());
  return read_back(root, *written);
}

// The prefix of every temporary name the writer uses beside a project file (staged content, a
// file moved aside): a leftover of a killed process carries it and is never synchronised.
inline constexpr std::string_view kWriterTempPrefix = ".tmp_quill_";

// The prefix of the temporary file that stages a copy of the store's bytes (a download, an
// incoming change applied, a restore) before it is moved in: a leftover of that name that no
// exchange has swapped holds only the store's bytes, often cut short by the kill, and no one's
// save. Every other temporary file of the writer may hold a user's bytes.
inline constexpr std::string_view kWriterStoreCopyPrefix = ".tmp_quill_in_";

// Whether a file name is exactly one the writer gives its temporary files (either prefix and six
// letters and digits): a user's ".tmp_quill_notes.md" is not one.
[[nodiscard]] bool is_writer_temporary_name(std::string_view file_name);

// Whether it is the name of a staged copy of the store's bytes.
[[nodiscard]] bool is_writer_store_copy_name(std::string_view file_name);

// What a guarded replacement or deletion did to a path.
struct GuardedChange {
  // None when the change was made; otherwise why the path was left as the user has it.
  std::optional<std::string> skipped_reason;
  // A save that could not go back to its own name because the path was written again
  // meanwhile: kept beside it under this relative path.
  std::optional<std::string> kept_copy;
};

// Whether a write flushes its own file and folder before it returns, or leaves both to one
// flush of the whole batch (util::BatchFlush) that the caller runs before
// anything relies on the bytes being on disk: a base recorded for bytes a power cut can lose
// would make a truncated file look like the user's edit.
enum class WriteFlush { Own, Batch };

// Where the bytes a guarded replacement stages come from: the store's copy, or anyone (a user's
// save in the app's editor, a copy the user asked for), which a kill must never lose.
enum class StagedBytes { Anyones, StoresCopy };

// The longest name of one folder entry on the file systems the projects live on.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// One file name made of a user's name and a tail this program adds (a date, a counter, the
// extension): the user's part is cut at a whole UTF-8 character so that the name fits
// kMaxFileNameBytes; the tail is kept whole.
[[nodiscard]] std::string fit_file_name(std::string_view users_part, std::string_view tail);

// The name a kept save gets beside its file: "AGENTS.md" becomes
// "AGENTS.conflict-20261216-101500.md" (a second one in the same second gets "-2", ...). A long
// name gives up the end of its stem, never the date or the extension.
[[nodiscard]] std::string conflict_copy_name(std::string_view relative_path, util::Timestamp at, int attempt);

// The hash a guarded change compares a file with: of all its bytes when the entry is a regular
// file (a final link is not followed), however large; none for anything else, which then never
// counts as the expected file. A caller that looks before it writes takes the
// expected hash from here.
[[nodiscard]] std::optional<std::string> guarded_file_hash(const util::FolderEntry& entry);

// Replaces the file with `content` only while it holds `expected_hash` (none: only while nothing
// is there), without a window in which a save can be lost. The content is staged and flushed in
// a temporary file beside the target and swapped in with one atomic exchange; the file that
// came out is then checked. When it is not what was expected (a save landed while the content
// was staged) it is put back, and when the path has been written again meanwhile it is kept as
// a conflict copy. A new file is moved in only while the name is free. On a file system that
// cannot swap, the old file is moved aside instead, checked, and the content moved in only while
// the name is free. Nothing the user wrote is ever removed: only the staged bytes or the expected
// old file are. Every call goes through the target's folder, held open once checked (and made
// where missing). With WriteFlush::Batch the staged file and its folder are not flushed when the
// change is made (a save put back or kept as a copy still is).
[[nodiscard]] Result<GuardedChange> replace_file_if_unchanged(const std::filesystem::path& root,
                                                              std::string_view relative_path, std::string_view content,
                                                              const std::optional<std::string>& expected_hash,
                                                              util::FileOps& ops = util::system_file_ops(),
                                                              WriteFlush flush = WriteFlush::Own,
                                                              StagedBytes staged = StagedBytes::Anyones);

// Deletes the file only while it holds `expected_hash`: it is first moved to a private name in
// its folder, checked there, and removed only when it is what was expected; otherwise it goes
// back, or is kept as a conflict copy when the path has been written again meanwhile. A path
// already gone counts as deleted.
[[nodiscard]] Result<GuardedChange> delete_file_if_unchanged(const std::filesystem::path& root,
                                                             std::string_view relative_path,
                                                             std::string_view expected_hash,
                                                             util::FileOps& ops = util::system_file_ops());

// The file a project entry that is a symbolic link leads to, relative to the project folder:
// the guarded writer then replaces that file as it would any other, so the link stays a link
// and a save that lands on the file meanwhile is kept. A link that leads out of the folder, or
// to nothing, is refused.
[[nodiscard]] Result<std::string> link_target_in_project(const std::filesystem::path& root,
                                                         std::string_view relative_path);

// Removes a project entry that is a symbolic link, only while it is that link: it is moved to a
// private name in its folder and removed there when it still points where it pointed before
// (what it points to is never touched). Anything else that took the name meanwhile (another
// program's save put in the link's place) goes back, or is kept as a conflict copy when the
// name was taken yet again. A path already gone counts as deleted.
[[nodiscard]] Result<GuardedChange> delete_link_if_unchanged(const std::filesystem::path& root,
                                                             std::string_view relative_path,
                                                             util::FileOps& ops = util::system_file_ops());

// Deletes one file of a project. A project entry that is a symbolic link is removed itself;
// the file it points to is left alone.
[[nodiscard]] VoidResult delete_file_safely(const std::filesystem::path& root, std::string_view relative_path,
                                            util::FileOps& ops = util::system_file_ops());

}  // namespace mq::domain
