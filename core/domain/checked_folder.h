#pragma once

#include "core/util/file_ops.h"
#include "core/util/unique_fd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace mq::domain {

// A folder that a write checked below a root, held open: every entry the write makes, moves or
// removes there is named relative to it (util::FolderEntry), so a folder of its path swapped for
// a link after the check cannot lead the write elsewhere. It stays the folder that was checked,
// wherever that is moved meanwhile.
class CheckedFolder {
 public:
  CheckedFolder(util::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  [[nodiscard]] int fd() const { return fd_.get(); }
  // The folder as it was checked: for messages and logs.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The folder itself, and an entry of it.
  [[nodiscard]] util::FolderEntry self() const { return {fd_.get(), ".", path_}; }
  [[nodiscard]] util::FolderEntry entry(const std::string& name) const { return {fd_.get(), name, path_ / name}; }

 private:
  util::UniqueFd fd_;
  std::filesystem::path path_;
};

// Holds `folder`, an absolute path the caller checked to lie under `root`, as that check
// resolved it: the root opened by its path (which may lead through links, as a project's may),
// then the folders below it as links inside the root resolve them right now, each opened
// without following a link. Folders missing at that look are made (mkdirat, in the folder held
// above) when they lie below `make_below`, which must stand; none is made otherwise, nor one that
// stood at the look and went since. The system's error otherwise: ENOENT for a folder missing,
// ELOOP or ENOTDIR for a link or a file met on the way, ELOOP too for a folder that now leads out
// of the root.
[[nodiscard]] util::SysResult<CheckedFolder> hold_checked_folder(
    const std::filesystem::path& root, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& make_below = std::nullopt);

}  // namespace mq::domain
