#pragma once

#include "core/util/file_ops.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mq::testing {

// The real file calls, with the flushes and renames noted in the order they ran, so that a
// test can tell a durable replacement (flush the file, rename it, flush the folder) from one
// a power loss could leave empty.
class RecordingFileOps : public util::FileOps {
 public:
  struct Step {
    std::string call;            // "sync", "rename", "sync_folder" or "sync_together"
    std::filesystem::path path;  // the file flushed, the rename's source, or the folder (one
                                 // "sync_together" step per file or folder of the batch)
    std::filesystem::path to;    // the rename's target
    bool operator==(const Step&) const = default;
  };

  util::SysResult<void> sync(int fd) override;
  util::SysResult<void> sync_path(const std::filesystem::path& path) override;
  util::SysResult<void> sync_folder(const util::FolderEntry& folder) override;
  util::SysResult<void> sync_together(std::span<const int> files, std::span<const int> folders,
                                      const std::filesystem::path& batch) override;
  util::SysResult<void> rename(const util::FolderEntry& from, const util::FolderEntry& to) override;

  // The steps every durable replacement of `target` must show: the one temporary file that
  // was renamed onto it flushed first, the folder flushed after.
  [[nodiscard]] std::vector<Step> durable_replacement_of(const std::filesystem::path& target) const;

  std::vector<Step> steps;
};

void PrintTo(const RecordingFileOps::Step& step, std::ostream* os);

}  // namespace mq::testing
