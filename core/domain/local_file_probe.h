#pragma once

#include "core/model/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mq::domain {

// What stands at a project path right now, looked at without following any symbolic link,
// in the path's folders or at its end.
enum class LocalPathKind {
  Missing,
  RegularFile,
  Symlink,
  Directory,
  // A FIFO, socket or device: never opened.
  Other,
  // Something is there but cannot be looked at: a folder of the path is a link or unreadable,
  // the path does not normalise, or the file could not be read.
  Unreachable,
};

struct LocalPathProbe {
  LocalPathKind kind = LocalPathKind::Missing;
  // Regular file within the size bound: its SHA-256. Symbolic link: the SHA-256 of a marker
  // made from the link's target, so it never equals the hash of a real file's bytes.
  std::optional<std::string> content_hash;
  std::optional<uint64_t> size_bytes;
};

// A regular file read under the root, with the hash of exactly the bytes read.
struct LocalFileBytes {
  std::string bytes;
  std::string content_hash;
};

// Looks at root/relative_path component by component (each folder opened with O_NOFOLLOW),
// then hashes a regular file of at most max_hash_bytes (a larger one is RegularFile without a
// hash). Never blocks on a FIFO or device; never fails: trouble is Unreachable.
[[nodiscard]] LocalPathProbe probe_local_path(const std::filesystem::path& root, std::string_view relative_path,
                                              uint64_t max_hash_bytes);

// Reads a regular file under the root the same way: a link anywhere in the path, a non-regular
// file or one larger than max_bytes is SECURITY_VIOLATION or IO_ERROR, never followed.
[[nodiscard]] Result<LocalFileBytes> read_local_file_nofollow(const std::filesystem::path& root,
                                                              std::string_view relative_path, uint64_t max_bytes);

}  // namespace mq::domain
