#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace mq::util {

// Why a read failed: the raw system error and whether opening (rather than reading) failed,
// so that each caller can word its own message around the system's text. A path that is not
// a regular file fails while opening with `not_a_regular_file()`.
struct FileReadError {
  std::error_code error;
  bool while_opening = false;

  [[nodiscard]] std::string text() const { return error.message(); }
};

template <typename T>
using FileReadResult = std::expected<T, FileReadError>;

// The error of a path that names a FIFO, a device, a socket or a folder: "Not a regular file".
[[nodiscard]] std::error_code not_a_regular_file();

// Whether the last component of the path may be a symbolic link. Callers that mean the entry
// itself (a file the walk found, a path already resolved) refuse links.
enum class FinalLink : std::uint8_t { Follow, Refuse };

// A regular file open for reading. Opening never waits (a FIFO put where a file was expected
// would otherwise block the caller for good) and refuses anything but a regular file, so the
// reads that follow always end.
class ReadableFile {
 public:
  [[nodiscard]] static FileReadResult<ReadableFile> open(const std::filesystem::path& path,
                                                         FinalLink link = FinalLink::Follow);
  // The same for `name` relative to the folder open as `folder`.
  [[nodiscard]] static FileReadResult<ReadableFile> open_at(int folder, const char* name,
                                                            FinalLink link = FinalLink::Follow);

  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // The open descriptor, for a flush of the file (fsync works on a file open for reading).
  [[nodiscard]] int fd() const { return fd_; }
  // The size and times from the one fstat(2) made while opening.
  [[nodiscard]] const struct stat& info() const { return info_; }
  [[nodiscard]] std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }

  // Fills as much of the buffer as the file holds from the current position (resuming after
  // signals); fewer bytes only at the end of the file.
  [[nodiscard]] FileReadResult<std::size_t> read(std::span<char> buffer);
  // Everything from the current position to the end.
  [[nodiscard]] FileReadResult<std::string> read_rest();
  // As read_rest, but never more than `max_bytes`: the size seen at the open does not bound a
  // file that grows meanwhile (or one the kernel reports as empty), so a reader with a limit
  // asks for one byte more than it accepts and refuses what comes back longer.
  [[nodiscard]] FileReadResult<std::string> read_at_most(std::size_t max_bytes);

 private:
  ReadableFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}

  int fd_ = -1;
  struct stat info_ {};
};

[[nodiscard]] FileReadResult<std::string> read_whole_file(const std::filesystem::path& path,
                                                          FinalLink link = FinalLink::Follow);

// Whether the path, its links followed, is a regular file; an error reads as no. A check before
// a read decides where to look, the reader itself still refuses anything but a regular file.
[[nodiscard]] bool is_regular_file_following_links(const std::filesystem::path& path);

// At most `max_bytes` from the start of the file.
[[nodiscard]] FileReadResult<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes,
                                                          FinalLink link = FinalLink::Follow);

}  // namespace mq::util
