#pragma once

#include "core/util/file_ops.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace mq::testing {

// The real file calls, with a hook that runs right before a chosen call: the moment a test puts
// a user's save, or another device's whole pass, into a writer's window. A hook runs once and is
// then spent, unless it sets itself (or a successor) again.
class HookableFileOps : public util::FileOps {
 public:
  // Before a temporary file is made in a folder: after the folder was checked, before anything
  // is written into it.
  std::function<void()> before_create_temp;
  // Before the flush of a staged file, i.e. after its bytes are written and before it is
  // renamed or swapped into place.
  std::function<void()> before_sync;
  // Before a file is removed.
  std::function<void(const std::filesystem::path& path)> before_remove;
  // Right after a file was removed.
  std::function<void(const std::filesystem::path& path)> after_remove;
  // Right after two entries were swapped.
  std::function<void()> after_exchange;
  // Before an entry is moved to a name that must be free.
  std::function<void()> before_move;
  // While set, every write of a file's bytes answers this error and writes nothing (a full disk,
  // a used-up quota); never spent.
  std::optional<std::error_code> write_error;
  // While set, every swap of two entries answers this error and swaps nothing: a file system that
  // cannot swap (EINVAL on exFAT through FUSE); never spent.
  std::optional<std::error_code> exchange_error;
  // While set, a rename answers success but only drops its source: a file system that loses
  // the write it confirmed.
  bool lose_renames = false;
  // Told of every flush ("sync", "sync_folder", "sync_together" with the batch's name) and every move into place
  // ("rename", "rename_noreplace", "exchange": the target) right before it is made; never spent.
  // A test that checks their order sets it.
  std::function<void(std::string_view call, const std::filesystem::path& path)> observe;
  // While set, the answer to whether a folder holds names differing only in letter case as one
  // entry, in place of the probe: this machine's file systems do not fold case. Never spent.
  std::optional<bool> folds_name_case_answer;

  util::SysResult<util::TempFile> create_temp_file(const util::FolderEntry& folder, std::string_view prefix) override;
  util::SysResult<void> write_all(int fd, std::string_view bytes) override;
  util::SysResult<void> sync(int fd) override;
  util::SysResult<void> sync_folder(const util::FolderEntry& folder) override;
  util::SysResult<void> sync_together(std::span<const int> files, std::span<const int> folders,
                                      const std::filesystem::path& batch) override;
  util::SysResult<void> remove_file(const util::FolderEntry& entry) override;
  util::SysResult<void> exchange(const util::FolderEntry& first, const util::FolderEntry& second) override;
  util::SysResult<void> rename(const util::FolderEntry& from, const util::FolderEntry& to) override;
  util::SysResult<void> rename_noreplace(const util::FolderEntry& from, const util::FolderEntry& to) override;
  bool folds_name_case(const std::filesystem::path& folder, std::string_view prefix) override;
};

}  // namespace mq::testing
