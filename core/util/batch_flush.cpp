/*
 * Gathers open files and folder paths, then passes them to sync_together in groups of at most
 * kHeldFiles descriptors. Files may go out early when the limit is reached, while folders wait as
 * paths until flush(). Errors from any stage pass through keep() and surface only when flush()
 * returns.
 */
#include "core/util/batch_flush.h"

#include <fcntl.h>

#include <cerrno>

namespace mq::util {
namespace {

// The numbers are borrowed: `held` must stay unchanged until the sync call returns.
std::vector<int> descriptors(const std::vector<UniqueFd>& held) {
  std::vector<int> fds;
  fds.reserve(held.size());
  for (const auto& fd : held) fds.push_back(fd.get());
  return fds;
}

}  // namespace

void BatchFlush::keep(SysResult<void> flushed) {
  // Only the first error is kept; later ones do not replace it.
  if (!flushed && outcome_) outcome_ = std::move(flushed);
}

void BatchFlush::add_file(UniqueFd file) {
  if (!file.valid()) return;
  files_.push_back(std::move(file));
  if (files_.size() >= kHeldFiles) flush_files();
}

void BatchFlush::add_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno != ENOENT) keep(std::unexpected(last_system_error()));
    return;
  }
  add_file(std::move(fd));
}

void BatchFlush::add_folders(const std::filesystem::path& folder, const std::filesystem::path& top) {
  std::filesystem::path at = folder;
  for (;;) {
    // The folders of one batch repeat: the first that is known already has its parents too.
    if (!folders_.insert(at.native()).second || at == top || !at.has_relative_path() || at == at.parent_path()) return;
    at = at.parent_path();
  }
}

void BatchFlush::flush_files() {
  if (files_.empty()) return;
  keep(ops_.sync_together(descriptors(files_), {}, batch_));
  files_.clear();
}

SysResult<void> BatchFlush::flush() {
  // The files still held go out with the first folders, in one call: files first, then folders.
  std::vector<UniqueFd> folders;
  const auto flush_held = [&] {
    keep(ops_.sync_together(descriptors(files_), descriptors(folders), batch_));
    files_.clear();
    folders.clear();
  };
  for (const auto& path : folders_) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
      // One folder that cannot be opened does not keep the others from being flushed.
      keep(std::unexpected(last_system_error()));
      continue;
    }
    folders.push_back(std::move(fd));
    if (files_.size() + folders.size() >= kHeldFiles) flush_held();
  }
  if (!files_.empty() || !folders.empty()) flush_held();
  folders_.clear();
  // Leaves success behind, so the next batch does not inherit this error.
  return std::exchange(outcome_, SysResult<void>());
}

}  // namespace mq::util
