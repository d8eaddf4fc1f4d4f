#pragma once

#include "core/domain/local_file_probe.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mq::domain {

// What identifies the content of a regular file without reading it: a write, a replacement or
// a truncation changes at least one of these.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const;
};

// The stamp of a regular file (the path itself, never a link's target); none for anything else.
[[nodiscard]] std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& file);

// The hash of a project file together with the stamp it had while it was read, so that a later
// look can tell cheaply whether the hash still describes it. No hash (and no stamp) when there
// is no regular file within the synchronised size, or when it changed while it was read.
struct StampedHash {
  std::optional<std::string> hash;
  std::optional<FileStamp> stamp;
};

// Reads the file under the root the way the sync snapshot does (no link followed on the way).
[[nodiscard]] StampedHash stamped_local_hash(const std::filesystem::path& root, std::string_view relative_path);

// The same through the folders held for the look before: the hash stands for the file at the
// path only while the path names the very file read, unchanged since it was opened.
[[nodiscard]] StampedHash stamped_local_hash(ProbeFolders& looks, std::string_view relative_path);

// The hash that describes the file now: the one taken before when its stamp is unchanged,
// otherwise a fresh read.
[[nodiscard]] StampedHash confirm_stamped_hash(const std::filesystem::path& root, std::string_view relative_path,
                                               const StampedHash& before);

}  // namespace mq::domain
