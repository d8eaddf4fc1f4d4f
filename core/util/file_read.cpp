#include "core/util/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mq::util {
namespace {

FileReadError opening_failed() {
  return {std::error_code(errno, std::system_category()), true};
}
FileReadError reading_failed() {
  return {std::error_code(errno, std::system_category()), false};
}

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

FileReadResult<int> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(opening_failed());
  return fd;
}

}  // namespace

FileReadResult<std::string> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  Descriptor file(*fd);
  std::string bytes;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(reading_failed());
    }
    if (got == 0) return bytes;
    bytes.append(block, static_cast<size_t>(got));
  }
}

FileReadResult<std::string> read_file_start(const std::filesystem::path& path, std::size_t max_bytes) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  Descriptor file(*fd);
  std::string bytes(max_bytes, '\0');
  ssize_t got = 0;
  do {
    got = ::read(file.get(), bytes.data(), max_bytes);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(reading_failed());
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

}  // namespace mq::util
