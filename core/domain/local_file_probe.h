#pragma once

#include "core/domain/context_scan.h"
#include "core/result.h"
#include "core/util/unique_fd.h"

#include <sys/stat.h>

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

// A regular file read under the root, with the hash of exactly the bytes read and the
// signature the open file had before they were read.
struct LocalFileBytes {
  std::string bytes;
  std::string content_hash;
  FileSignature signature;
};

// The folder of the last path looked at below a root, kept open for the next look: the files
// of one folder come one after another, and each look would otherwise find that folder again
// from the root, a few system calls per file. A folder found missing is remembered as missing
// too. For looks only, never for writes: a folder moved or replaced meanwhile stays the one
// kept, so what a look through it tells is what stood there when the folder was first found,
// as if the look had come that much earlier. One pass of one caller's loop; not for threads.
class ProbeFolders {
 public:
  explicit ProbeFolders(std::filesystem::path root);
  ProbeFolders(const ProbeFolders&) = delete;
  ProbeFolders& operator=(const ProbeFolders&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // The held folder of a normalised relative path that has one (-1 with the error of the
  // lookup otherwise), opened now when it is not the one held.
  [[nodiscard]] int folder_of(std::string_view normalised_folder, int& error);

 private:
  std::filesystem::path root_;
  // None until a folder was looked for.
  std::optional<std::string> folder_;
  util::UniqueFd fd_;
  int error_ = 0;
};

// Looks at root/relative_path component by component (each folder opened with O_NOFOLLOW),
// then hashes a regular file of at most max_hash_bytes (a larger one is RegularFile without a
// hash). Never blocks on a FIFO or device; never fails: trouble is Unreachable.
[[nodiscard]] LocalPathProbe probe_local_path(const std::filesystem::path& root, std::string_view relative_path,
                                              uint64_t max_hash_bytes);

// The same, through the folders held for the look before.
[[nodiscard]] LocalPathProbe probe_local_path(ProbeFolders& folders, std::string_view relative_path,
                                              uint64_t max_hash_bytes);

// A regular file read through the held folders: the hash of the bytes read and the status its
// open descriptor had before they were read.
struct HashedPlainFile {
  std::string content_hash;
  struct stat info {};
};

// The regular file of at most max_bytes at the path, reached as probe_local_path reaches it,
// read and hashed; none for anything else or when it cannot be read.
[[nodiscard]] std::optional<HashedPlainFile> hash_plain_file(ProbeFolders& folders, std::string_view relative_path,
                                                             uint64_t max_bytes);

// The signature of the regular file at root/relative_path, reached the same way (no link
// followed on the way or at the end), without reading it; none for anything else or when it
// cannot be looked at. A file with the signature a read of it took holds the bytes read then:
// any write, rename or change of its metadata gives it a new change time.
[[nodiscard]] std::optional<FileSignature> plain_file_signature(const std::filesystem::path& root,
                                                                std::string_view relative_path);

// The bytes a scan read of root/relative_path, when the file is still exactly what was read: a
// regular file of at most max_bytes, reached without following a link on the way or at its
// end, with the signature it had then, which lay further back than the time-stamp granularity
// so that no change since can have kept it. None otherwise: the caller reads the file again.
[[nodiscard]] std::optional<LocalFileBytes> unchanged_scanned_file(const std::filesystem::path& root,
                                                                   std::string_view relative_path,
                                                                   ScannedBytes::File file, uint64_t max_bytes);
[[nodiscard]] std::optional<LocalFileBytes> unchanged_scanned_file(ProbeFolders& folders,
                                                                   std::string_view relative_path,
                                                                   ScannedBytes::File file, uint64_t max_bytes);

// Reads a regular file under the root the same way: a link anywhere in the path, a non-regular
// file or one larger than max_bytes is SECURITY_VIOLATION or IO_ERROR, never followed.
[[nodiscard]] Result<LocalFileBytes> read_local_file_nofollow(const std::filesystem::path& root,
                                                              std::string_view relative_path, uint64_t max_bytes);

}  // namespace mq::domain
