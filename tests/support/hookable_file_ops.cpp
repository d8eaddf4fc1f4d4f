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

util::SysResult<util::TempFile> HookableFileOps::create_temp_file(const util::FolderEntry& folder,
                                                                  std::string_view prefix) {
  fire_once(before_create_temp);
  return FileOps::create_temp_file(folder, prefix);
}

util::SysResult<void> HookableFileOps::write_all(int fd, std::string_view bytes) {
  if (write_error) return std::unexpected(*write_error);
  return FileOps::write_all(fd, bytes);
}

util::SysResult<void> HookableFileOps::sync(int fd) {
  if (observe) observe("sync", descriptor_path(fd));
  fire_once(before_sync);
  return FileOps::sync(fd);
}

util::SysResult<void> HookableFileOps::sync_folder(const util::FolderEntry& folder) {
  if (observe) observe("sync_folder", folder.path());
  return FileOps::sync_folder(folder);
}

util::SysResult<void> HookableFileOps::sync_together(std::span<const int> files, std::span<const int> folders,
                                                     const std::filesystem::path& batch) {
  if (observe) observe("sync_together", batch);
  return FileOps::sync_together(files, folders, batch);
}

util::SysResult<void> HookableFileOps::remove_file(const util::FolderEntry& entry) {
  fire_once(before_remove, entry.path());
  auto removed = FileOps::remove_file(entry);
  if (removed) fire_once(after_remove, entry.path());
  return removed;
}

util::SysResult<void> HookableFileOps::exchange(const util::FolderEntry& first, const util::FolderEntry& second) {
  if (observe) observe("exchange", second.path());
  if (exchange_error) return std::unexpected(*exchange_error);
  auto swapped = FileOps::exchange(first, second);
  if (swapped) fire_once(after_exchange);
  return swapped;
}

util::SysResult<void> HookableFileOps::rename(const util::FolderEntry& from, const util::FolderEntry& to) {
  if (observe) observe("rename", to.path());
  if (!lose_renames) return FileOps::rename(from, to);
  (void)FileOps::remove_file(from);
  return {};
}

util::SysResult<void> HookableFileOps::rename_noreplace(const util::FolderEntry& from, const util::FolderEntry& to) {
  if (observe) observe("rename_noreplace", to.path());
  fire_once(before_move);
  return FileOps::rename_noreplace(from, to);
}

bool HookableFileOps::folds_name_case(const std::filesystem::path& folder, std::string_view prefix) {
  if (folds_name_case_answer) return *folds_name_case_answer;
  return FileOps::folds_name_case(folder, prefix);
}

}  // namespace mq::testing
