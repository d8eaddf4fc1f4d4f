#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mq::domain {

// What an entry of a folder is, as its folder lists it (a link is never followed).
enum class ListedKind : std::uint8_t { Regular = 1, Folder = 2, Link = 3, Other = 4 };

// The names a folder holds with their kinds, in the order the folder gave them: "." and ".."
// left out, an entry whose kind could not be told left out too. One allocation for the whole
// folder: each entry is its kind's byte, its name and a zero byte (a name never holds one).
class FolderListing {
 public:
  void add(std::string_view name, ListedKind kind);
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] const std::string& packed() const { return packed_; }

  // Calls `visit(name, kind)` for each entry in order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    std::size_t at = 0;
    while (at < packed_.size()) {
      const auto kind = static_cast<ListedKind>(packed_[at]);
      const std::size_t end = packed_.find('\0', at + 1);
      visit(std::string_view(packed_).substr(at + 1, end - at - 1), kind);
      at = end + 1;
    }
  }

  // The listing of a packed form (as `packed` gives it); none for bytes that are not one: an
  // unknown kind, an empty name or one holding '/', an entry without its end.
  [[nodiscard]] static std::optional<FolderListing> from_packed(std::string packed);

 private:
  std::string packed_;
  std::size_t count_ = 0;
};

// Whether the file system holding the open file or folder is one of the local kinds (ext2/3/4,
// XFS, Btrfs, tmpfs, F2FS, bcachefs, ZFS) that stamp every change from this machine's clock, in
// one granularity for both times: a write gives a file's modification and change time, an
// entry added, removed or renamed gives its folder's, and a rename or a change of times gives
// the file a new change time, none of them ever earlier than one given before. A network or FUSE
// file system may keep times from another machine's clock, cache them, or not change them at
// all, so neither a folder's listing nor a file's times are trusted further there.
[[nodiscard]] bool times_follow_every_change(int fd);

// Reads the whole listing of an open folder (getdents64), from its start. An entry whose kind
// the listing does not tell is looked at (fstatat, never following a link). None when the
// folder cannot be read.
[[nodiscard]] std::optional<FolderListing> read_folder_listing(int folder_fd);

}  // namespace mq::domain
