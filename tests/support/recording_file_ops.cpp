#include "support/recording_file_ops.h"

#include <ostream>

namespace mq::testing {

namespace fs = std::filesystem;

namespace {

fs::path path_of(int fd) {
  std::error_code ignored;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
}

}  // namespace

util::SysResult<void> RecordingFileOps::sync(int fd) {
  steps.push_back({"sync", path_of(fd), {}});
  return FileOps::sync(fd);
}

util::SysResult<void> RecordingFileOps::sync_path(const fs::path& path) {
  steps.push_back({"sync", path, {}});
  return FileOps::sync_path(path);
}

util::SysResult<void> RecordingFileOps::sync_folder(const util::FolderEntry& folder) {
  steps.push_back({"sync_folder", folder.path(), {}});
  return FileOps::sync_folder(folder);
}

util::SysResult<void> RecordingFileOps::sync_together(std::span<const int> files, std::span<const int> folders,
                                                      const fs::path& batch) {
  for (const int fd : files) steps.push_back({"sync_together", path_of(fd), {}});
  for (const int fd : folders) steps.push_back({"sync_together", path_of(fd), {}});
  return FileOps::sync_together(files, folders, batch);
}

util::SysResult<void> RecordingFileOps::rename(const util::FolderEntry& from, const util::FolderEntry& to) {
  steps.push_back({"rename", from.path(), to.path()});
  return FileOps::rename(from, to);
}

std::vector<RecordingFileOps::Step> RecordingFileOps::durable_replacement_of(const fs::path& target) const {
  fs::path temporary;
  for (const auto& step : steps) {
    if (step.call == "rename" && step.to == target) temporary = step.path;
  }
  return {{"sync", temporary, {}}, {"rename", temporary, target}, {"sync_folder", target.parent_path(), {}}};
}

void PrintTo(const RecordingFileOps::Step& step, std::ostream* os) {
  *os << step.call << ' ' << step.path;
  if (!step.to.empty()) *os << " -> " << step.to;
}

}  // namespace mq::testing
