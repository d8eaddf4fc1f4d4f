#include "support/hookable_file_ops.h"

#include <string>
#include <utility>

namespace mq::testing {
namespace {

// Takes the hook out of its slot for the call, so it can set a successor while it runs.
template <typename Hook, typename... Args>
void fire_once(Hook& slot, Args&&... args) {
  if (!slot) return;
  Hook hook = std::exchange(slot, nullptr);
  hook(std::forward<Args>(args)...);
}

// The file an open descriptor names.
std::filesystem::path descriptor_path(int fd) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
}

}  // namespace

util::SysResult<void> HookableFileOps::write_all(int fd, std::string_view bytes) {
  if (write_error) return std::unexpected(*write_error);
  return FileOps::write_all(fd, bytes);
}

util::SysResult<void> HookableFileOps::sync(int fd) {
  if (observe) observe("sync", descriptor_path(fd));
  fire_once(before_sync);
  return FileOps::sync(fd);
}

util::SysResult<void> HookableFileOps::sync_folder(const std::filesystem::path& folder) {
  if (observe) observe("sync_folder", folder);
  return FileOps::sync_folder(folder);
}

util::SysResult<void> HookableFileOps::sync_file_system(const std::filesystem::path& folder) {
  if (observe) observe("sync_file_system", folder);
  return FileOps::sync_file_system(folder);
}

util::SysResult<void> HookableFileOps::remove_file(const std::filesystem::path& path) {
  fire_once(before_remove, path);
  auto removed = FileOps::remove_file(path);
  if (removed) fire_once(after_remove, path);
  return removed;
}

util::SysResult<void> HookableFileOps::exchange(const std::filesystem::path& first,
                                                const std::filesystem::path& second) {
  if (observe) observe("exchange", second);
  auto swapped = FileOps::exchange(first, second);
  if (swapped) fire_once(after_exchange);
  return swapped;
}

util::SysResult<void> HookableFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (observe) observe("rename", to);
  if (!lose_renames) return FileOps::rename(from, to);
  std::error_code ignored;
  std::filesystem::remove(from, ignored);
  return {};
}

util::SysResult<void> HookableFileOps::rename_noreplace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  if (observe) observe("rename_noreplace", to);
  fire_once(before_move);
  return FileOps::rename_noreplace(from, to);
}

bool HookableFileOps::folds_name_case(const std::filesystem::path& folder, std::string_view prefix) {
  if (folds_name_case_answer) return *folds_name_case_answer;
  return FileOps::folds_name_case(folder, prefix);
}

}  // namespace mq::testing
