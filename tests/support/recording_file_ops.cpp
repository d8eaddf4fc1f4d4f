#include "support/recording_file_ops.h"

#include <ostream>

namespace mq::testing {

namespace fs = std::filesystem;

util::SysResult<void> RecordingFileOps::sync(int fd) {
  std::error_code ignored;
  steps.push_back({"sync", fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored), {}});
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

util::SysResult<void> RecordingFileOps::sync_file_system(const util::FolderEntry& folder) {
  steps.push_back({"sync_file_system", folder.path(), {}});
  return FileOps::sync_file_system(folder);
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
