#include "core/domain/writer_leftovers.h"

#include "core/domain/checked_folder.h"
#include "core/domain/file_writer.h"
#include "core/domain/path_safety.h"
#include "core/domain/synced_file.h"
#include "core/util/content_hash.h"
#include "core/util/file_read.h"
#include "core/util/folder_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

// Enough names to step past any run of copies kept from the same second.
constexpr int kLeftoverCopyNameAttempts = 100;

std::string entry_name(const WriterLeftover& leftover) {
  return fs::path(leftover.relative_path).filename().string();
}

util::Timestamp modification_time(const struct stat& info) {
  return util::Timestamp(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

// A folder of the project (relative to the root, "" for the root), as the writer's checks
// resolve it, held open.
util::SysResult<CheckedFolder> hold_project_folder(const fs::path& root, const std::string& folder) {
  std::error_code error;
  fs::path resolved;
  if (folder.empty()) {
    resolved = fs::canonical(root, error);
    if (error) return std::unexpected(error);
  } else {
    auto joined = safe_join_under_root(root, folder);
    if (!joined) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    resolved = std::move(*joined);
  }
  return hold_checked_folder(root, resolved);
}

AppError leftover_error(std::string_view what, const WriterLeftover& leftover, const std::error_code& error) {
  return AppError(ErrorCode::IoError,
                  fmt::format("Failed to {} '{}': {}", what, leftover.relative_path, error.message()));
}

// The leftover as it stands (a regular file, never a link); none for anything else, or when it
// went meanwhile.
std::optional<WriterLeftover> look_at(const fs::path& path, const std::string& folder, std::string_view name) {
  WriterLeftover leftover;
  leftover.relative_path = folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
  leftover.folder = folder;
  leftover.store_copy = is_writer_store_copy_name(name);
  auto file = util::ReadableFile::open(path, util::FinalLink::Refuse);
  if (!file) {
    // One that cannot be opened is still looked after, as bytes no one else holds.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    leftover.written_at = modification_time(info);
    return leftover;
  }
  leftover.written_at = modification_time(file->info());
  // One byte past the limit tells a longer file: the hash of its first bytes alone would match a
  // file that holds just those, and the rest (a save that made the file longer) would go with it.
  if (auto bytes = file->read_at_most(kSyncedFileMaxBytes + 1); bytes && bytes->size() <= kSyncedFileMaxBytes) {
    leftover.hash = util::compute_content_hash(*bytes);
    leftover.holds_nothing = bytes->empty() || *bytes == name;
  }
  return leftover;
}

}  // namespace

std::vector<WriterLeftover> find_writer_leftovers(const fs::path& root, const std::vector<std::string>& folders,
                                                  const ScannedFolderNames* scanned) {
  std::vector<WriterLeftover> found;
  // Names noted by another rule may leave out some of the writer's: every folder is listed then.
  if (scanned != nullptr && scanned->wanted_names() != &is_writer_temporary_name) scanned = nullptr;
  for (const auto& folder : folders) {
    const std::vector<std::string>* met = scanned != nullptr ? scanned->in(folder) : nullptr;
    // Most folders the scan read hold none: those cost nothing more.
    if (met != nullptr && met->empty()) continue;
    std::error_code error;
    auto resolved = folder.empty() ? Result<fs::path>(fs::canonical(root, error)) : safe_join_under_root(root, folder);
    if (error || !resolved) continue;
    if (met != nullptr) {
      for (const auto& name : *met) {
        if (auto leftover = look_at(*resolved / name, folder, name)) found.push_back(std::move(*leftover));
      }
      continue;
    }
    // Names alone until one looks like a leftover: a folder holds many files and rarely one.
    util::list_folder_names(*resolved, util::FolderDepth::Own, [&](const fs::path& parent, std::string_view name) {
      if (!is_writer_temporary_name(name)) return;
      if (auto leftover = look_at(parent / name, folder, name)) found.push_back(std::move(*leftover));
    });
  }
  return found;
}

util::SysResult<void> remove_writer_leftover(const fs::path& root, const WriterLeftover& leftover, util::FileOps& ops) {
  auto folder = hold_project_folder(root, leftover.folder);
  if (!folder) return std::unexpected(folder.error());
  return ops.remove_file(folder->entry(entry_name(leftover)));
}

util::SysResult<void> put_writer_leftover_back(const fs::path& root, const WriterLeftover& leftover,
                                               std::string_view file_name, util::FileOps& ops) {
  auto folder = hold_project_folder(root, leftover.folder);
  if (!folder) return std::unexpected(folder.error());
  auto moved = ops.rename_noreplace(folder->entry(entry_name(leftover)), folder->entry(std::string(file_name)));
  if (!moved) return moved;
  return ops.sync_folder(folder->self());
}

Result<std::string> keep_writer_leftover_as_copy(const fs::path& root, const WriterLeftover& leftover,
                                                 std::string_view copy_of,
                                                 const std::function<VoidResult(std::string_view copy)>& claim,
                                                 util::FileOps& ops) {
  const std::string name = entry_name(leftover);
  auto from = hold_project_folder(root, leftover.folder);
  if (!from) return fail(leftover_error("reach the folder of", leftover, from.error()));
  const fs::path copied(std::string{copy_of});
  const std::string copy_folder = copied.has_parent_path() ? copied.parent_path().generic_string() : std::string();
  std::optional<CheckedFolder> elsewhere;
  if (copy_folder != leftover.folder) {
    auto held = hold_project_folder(root, copy_folder);
    if (!held) return fail(leftover_error("reach the folder for the copy of", leftover, held.error()));
    elsewhere.emplace(std::move(*held));
  }
  const CheckedFolder& to = elsewhere ? *elsewhere : *from;

  // The bytes reach the disk before a visible name shows them.
  {
    auto file = util::ReadableFile::open_at(from->fd(), name.c_str(), util::FinalLink::Refuse);
    if (!file) return fail(leftover_error("open", leftover, file.error().error));
    if (auto flushed = ops.sync(file->fd()); !flushed) return fail(leftover_error("flush", leftover, flushed.error()));
  }
  for (int attempt = 0; attempt < kLeftoverCopyNameAttempts; ++attempt) {
    const std::string copy = conflict_copy_name(copy_of, leftover.written_at, attempt);
    const std::string copy_name = fs::path(copy).filename().string();
    struct stat info {};
    if (::fstatat(to.fd(), copy_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT)
      return fail(leftover_error("look for a free copy name for", leftover, util::last_system_error()));
    MQ_TRY_VOID(claim(copy));
    auto moved = ops.rename_noreplace(from->entry(name), to.entry(copy_name));
    if (!moved) {
      if (moved.error() == std::errc::file_exists) continue;
      return fail(leftover_error("move to a visible name", leftover, moved.error()));
    }
    // The copy stands and is known either way; a folder that did not flush is only told.
    const CheckedFolder* emptied = elsewhere ? &*from : nullptr;
    for (const CheckedFolder* folder : {&to, emptied}) {
      if (folder == nullptr) continue;
      if (auto flushed = ops.sync_folder(folder->self()); !flushed) {
        spdlog::warn("Failed to flush the folder of '{}' to disk: {}", copy, flushed.error().message());
      }
    }
    return copy;
  }
  return fail(
      AppError(ErrorCode::IoError, fmt::format("Failed to keep '{}' as a conflict copy of '{}': every name is taken",
                                               leftover.relative_path, copy_of)));
}

}  // namespace mq::domain
