/*
 * Reads regular files through a descriptor that is checked once, at the open. Each way in goes
 * through open_at, which refuses whatever is not a regular file and keeps the fstat result; read
 * then fills buffers, and read_rest and read_at_most grow a string around it. Reading moves the
 * descriptor's offset, so successive calls carry on where the last one stopped. Errors say whether
 * the opening or a later read failed.
 */
#include "core/util/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace mq::util {
namespace {

FileReadError opening_failed(std::error_code error) {
  return {error, true};
}
// Takes errno as it stands, so it must be called right after the failed call.
FileReadError reading_failed() {
  return {std::error_code(errno, std::system_category()), false};
}

class FileReadCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "file_read"; }
  [[nodiscard]] std::string message(int) const override { return "Not a regular file"; }
};

}  // namespace

// Error codes compare their category by address, so one static instance serves every call. The
// value is 1 because 0 would count as no error.
std::error_code not_a_regular_file() {
  static const FileReadCategory category;
  return {1, category};
}

FileReadResult<ReadableFile> ReadableFile::open(const std::filesystem::path& path, FinalLink link) {
  return open_at(AT_FDCWD, path.c_str(), link);
}

FileReadResult<ReadableFile> ReadableFile::open_at(int folder, const char* name, FinalLink link) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so that the
  // type check below can refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::openat(folder, name, flags);
  if (fd < 0) {
    // A link where the entry itself was meant is as wrong as a FIFO there.
    if (errno == ELOOP && link == FinalLink::Refuse) return std::unexpected(opening_failed(not_a_regular_file()));
    return std::unexpected(opening_failed(std::error_code(errno, std::system_category())));
  }
  struct stat info {};
  // Asked of the descriptor, not the path: the file checked is the file read, even if the name is
  // replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    const std::error_code error(errno, std::system_category());
    ::close(fd);
    return std::unexpected(opening_failed(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(opening_failed(not_a_regular_file()));
  }
  return ReadableFile(fd, info);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), info_(other.info_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    info_ = other.info_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A count below the buffer's size means the file ended; an error drops what this call had already
// read.
FileReadResult<std::size_t> ReadableFile::read(std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(reading_failed());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

FileReadResult<std::string> ReadableFile::read_rest() {
  std::string bytes;
  // The size from the open is only a hint: the file may grow or shrink while it is read.
  std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(std::max<off_t>(info_.st_size, 0)) + 1, 4096);
  // The spare byte in capacity lets an unchanged file end in one round: 10000 bytes leave a buffer
  // of 10001 short, which shows the end. A file that grew from 5000 bytes fills all 5001, and the
  // next round goes up to 10002.
  for (;;) {
    const std::size_t before = bytes.size();
    bytes.resize(std::max(capacity, before + 4096));
    auto got = read(std::span<char>(bytes.data() + before, bytes.size() - before));
    if (!got) return std::unexpected(got.error());
    bytes.resize(before + *got);
    if (*got == 0 || bytes.size() < capacity) return bytes;
    capacity = bytes.size() * 2;
  }
}

FileReadResult<std::string> ReadableFile::read_at_most(std::size_t max_bytes) {
  std::string bytes;
  // The size from the open is where to start, never where to stop.
  std::size_t chunk = std::max<std::size_t>(static_cast<std::size_t>(std::max<off_t>(info_.st_size, 0)) + 1, 4096);
  // With a limit of 10000 and a reported size of 0, a longer file is read up to 4096, 8192, then
  // 10000 bytes. The result does not tell whether more followed.
  while (bytes.size() < max_bytes) {
    const std::size_t before = bytes.size();
    bytes.resize(before + std::min(chunk, max_bytes - before));
    auto got = read(std::span<char>(bytes.data() + before, bytes.size() - before));
    if (!got) return std::unexpected(got.error());
    // read fills the whole buffer unless the file ends first.
    const bool at_end = before + *got < bytes.size();
    bytes.resize(before + *got);
    if (at_end) break;
    chunk = bytes.size();
  }
  return bytes;
}

bool is_regular_file_following_links(const std::filesystem::path& path) {
  std::error_code error;
  // With the error parameter a missing or unreachable path does not throw; its status is simply
  // not that of a regular file.
  return std::filesystem::is_regular_file(std::filesystem::status(path, error));
}

FileReadResult<std::string> read_whole_file(const std::filesystem::path& path, FinalLink link) {
  auto file = ReadableFile::open(path, link);
  if (!file) return std::unexpected(file.error());
  return file->read_rest();
}

FileReadResult<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes, FinalLink link) {
  auto file = ReadableFile::open(path, link);
  if (!file) return std::unexpected(file.error());
  // Allocates max_bytes up front however small the file is, unlike read_at_most.
  std::string bytes(max_bytes, '\0');
  auto got = file->read(bytes);
  if (!got) return std::unexpected(got.error());
  bytes.resize(*got);
  return bytes;
}

}  // namespace mq::util
