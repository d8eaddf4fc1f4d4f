#include "support/hookable_file_ops.h"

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

}  // namespace

util::SysResult<void> HookableFileOps::sync(int fd) {
  fire_once(before_sync);
  return FileOps::sync(fd);
}

util::SysResult<void> HookableFileOps::remove_file(const std::filesystem::path& path) {
  fire_once(before_remove, path);
  auto removed = FileOps::remove_file(path);
  if (removed) fire_once(after_remove, path);
  return removed;
}

util::SysResult<void> HookableFileOps::exchange(const std::filesystem::path& first,
                                                const std::filesystem::path& second) {
  auto swapped = FileOps::exchange(first, second);
  if (swapped) fire_once(after_exchange);
  return swapped;
}

util::SysResult<void> HookableFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!lose_renames) return FileOps::rename(from, to);
  std::error_code ignored;
  std::filesystem::remove(from, ignored);
  return {};
}

util::SysResult<void> HookableFileOps::rename_noreplace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  fire_once(before_move);
  return FileOps::rename_noreplace(from, to);
}

}  // namespace mq::testing
