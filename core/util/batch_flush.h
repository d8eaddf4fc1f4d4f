#pragma once

#include "core/util/file_ops.h"
#include "core/util/unique_fd.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace mq::util {

// The files of one batch, renamed into place without a flush of their own, and the folders
// their names went into: all flushed together once every file is written (FileOps::
// sync_together), so that only the batch's own files are waited for, never what other programs
// are writing to the same file system. At most kHeldFiles descriptors are held at once: past
// that, the files held so far are flushed before more are taken. Each folder is flushed once,
// at the end, after every rename into it.
class BatchFlush {
 public:
  // `batch` names the flush in messages and tests.
  BatchFlush(FileOps& ops, std::filesystem::path batch) : ops_(ops), batch_(std::move(batch)) {}

  // The descriptor of a file written (still open on it, renamed or not).
  void add_file(UniqueFd file);
  // The file at the path, for a file written by a piece that keeps no descriptor: opened as the
  // path reaches it, never following a final link or waiting on a FIFO. One gone meanwhile has
  // nothing left to flush.
  void add_file(const std::filesystem::path& file);
  // The folder a file was renamed into and every folder on the way from it up to `top`
  // (included): a folder made for the file holds a new entry in the one above it.
  void add_folders(const std::filesystem::path& folder, const std::filesystem::path& top);

  // Flushes whatever was added and not flushed yet (files, then folders); the first error of
  // any flush since the last call, also of the files flushed early.
  [[nodiscard]] SysResult<void> flush();
  [[nodiscard]] bool empty() const { return files_.empty() && folders_.empty() && outcome_.has_value(); }

  static constexpr std::size_t kHeldFiles = 256;

 private:
  void flush_files();
  void keep(SysResult<void> flushed);

  FileOps& ops_;
  std::filesystem::path batch_;
  std::vector<UniqueFd> files_;
  std::set<std::string> folders_;
  SysResult<void> outcome_;
};

}  // namespace mq::util
