/*
 * Packs a folder's entries into one string, rebuilds a listing from such a string, and tells
 * whether a file system is on a fixed list of local ones. Reading walks the kernel's records,
 * takes the kind from the record or else from a stat call, and passes it to add. from_packed
 * checks the same layout byte by byte, because for_each later walks it without checks.
 */
#include "core/domain/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace mq::domain {
namespace {

std::optional<ListedKind> kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return ListedKind::Regular;
    case DT_DIR:
      return ListedKind::Folder;
    case DT_LNK:
      return ListedKind::Link;
    // No kind makes read_folder_listing ask fstatat; sockets, pipes and devices take the default
    // and need no such call.
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return ListedKind::Other;
  }
}

// For a file system that does not tell the kind in its listing.
std::optional<ListedKind> looked_up_kind(int folder_fd, const char* name) {
  struct stat info {};
  // An entry removed since it was listed fails here and is left out, without failing the whole
  // listing.
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return ListedKind::Regular;
  if (S_ISDIR(info.st_mode)) return ListedKind::Folder;
  if (S_ISLNK(info.st_mode)) return ListedKind::Link;
  return ListedKind::Other;
}

bool known_kind(char byte) {
  return byte >= static_cast<char>(ListedKind::Regular) && byte <= static_cast<char>(ListedKind::Other);
}

}  // namespace

void FolderListing::add(std::string_view name, ListedKind kind) {
  // The name must hold no zero byte, as the first one ends the entry when it is read back.
  packed_ += static_cast<char>(kind);
  packed_ += name;
  packed_ += '\0';
  ++count_;
}

std::optional<FolderListing> FolderListing::from_packed(std::string packed) {
  FolderListing listing;
  std::size_t at = 0;
  while (at < packed.size()) {
    if (!known_kind(packed[at])) return std::nullopt;
    const std::size_t end = packed.find('\0', at + 1);
    // For kind byte, 'a', zero byte at 0, end is 2, the name is one byte long and the next entry
    // starts at 3.
    if (end == std::string::npos || end == at + 1) return std::nullopt;
    const std::string_view name = std::string_view(packed).substr(at + 1, end - at - 1);
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    ++listing.count_;
    at = end + 1;
  }
  listing.packed_ = std::move(packed);
  return listing;
}

bool times_follow_every_change(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  // The magic numbers of <linux/magic.h>, by value: ext2/3/4, XFS, Btrfs, tmpfs, F2FS,
  // bcachefs, ZFS.
  constexpr std::array<unsigned long, 7> kLocal = {0xEF53,     0x58465342, 0x9123683E, 0x01021994,
                                                   0xF2F52010, 0xCA451A4E, 0x2FC12FC1};
  const auto type = static_cast<unsigned long>(info.f_type);
  for (const auto local : kLocal) {
    if (type == local) return true;
  }
  return false;
}

std::optional<FolderListing> read_folder_listing(int folder_fd) {
  // The descriptor keeps its position between calls, so a second read would otherwise begin where
  // the last one stopped.
  if (::lseek(folder_fd, 0, SEEK_SET) != 0) return std::nullopt;
  FolderListing listing;
  alignas(dirent64) std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t got = ::getdents64(folder_fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return listing;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      // Stepping on before the name test lets the continue below reach the next record instead of
      // looping on this one.
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      auto kind = kind_of_type(entry->d_type);
      if (!kind) kind = looked_up_kind(folder_fd, name);
      if (kind) listing.add(name, *kind);
    }
  }
}

}  // namespace mq::domain
