#pragma once

#include "core/result.h"
#include "core/util/file_read.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mq::domain {

// A file's SHA-256 (lower-case hexadecimal, 64 characters), its size as read, and its first
// bytes for a content test, all from the same single pass.
struct FileDigest {
  std::string hash;
  std::uint64_t size = 0;
  std::string head;
  // The file's metadata from the open, and the wall-clock time (ns) just before the open: a
  // change later than that shows as a later change time.
  struct stat opened {};
  std::int64_t opened_at_ns = 0;
};

// Reads files once each, in fixed blocks (so memory does not grow with the file), hashing
// the bytes as they come; a file that fits one block costs one open, one fstat and one read.
// One digester serves many files one after another (a scan keeps one for all of them).
class FileDigester {
 public:
  FileDigester();
  ~FileDigester();
  FileDigester(const FileDigester&) = delete;
  FileDigester& operator=(const FileDigester&) = delete;

  // IO_ERROR "Failed to open file for hashing {path}: {reason}" (also for a path that is not
  // a regular file) or "Failed to read file for hashing {path}: {reason}". With `bytes`, it is
  // left holding exactly the bytes hashed (its old content replaced), for a caller that sends
  // them on and must not read the file a second time.
  [[nodiscard]] Result<FileDigest> digest(const std::filesystem::path& path, std::size_t head_bytes = 0,
                                          util::FinalLink link = util::FinalLink::Follow, std::string* bytes = nullptr);
  // The same for a file already open (its metadata from that open); `path` only names it in the
  // errors. Opened_at_ns stays 0: the open came before this call.
  [[nodiscard]] Result<FileDigest> digest(util::ReadableFile& file, const std::filesystem::path& path,
                                          std::size_t head_bytes = 0, std::string* bytes = nullptr);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::vector<char> block_;
};

// Lower-case hexadecimal SHA-256 of the file's bytes (64 characters, no prefix).
[[nodiscard]] Result<std::string> compute_file_hash(const std::filesystem::path& path);

}  // namespace mq::domain
