#include "core/domain/hashing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <system_error>

namespace mq::domain {
namespace {

constexpr size_t kHashBlockSize = 16384;

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

std::string system_error_text(int error_number) {
  return std::error_code(error_number, std::system_category()).message();
}

std::string to_lower_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(static_cast<size_t>(length) * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

AppError digest_failure(const std::filesystem::path& path) {
  return AppError(ErrorCode::InternalError, fmt::format("SHA-256 digest failed for {}", path.string()));
}

}  // namespace

Result<std::string> compute_file_hash(const std::filesystem::path& path) {
  // Never waits on open: a pipe or device put where a context file was must fail at once
  // instead of stalling the caller (who usually holds the database lock).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to open file for hashing {}: {}", path.string(), system_error_text(errno)));
  }
  const FdCloser closer{fd};
  // A folder still fails in read() as it always did; only the kinds that could block are refused.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to open file for hashing {}: {}", path.string(), system_error_text(errno)));
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to open file for hashing {}: {}", path.string(), system_error_text(EINVAL)));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail(digest_failure(path));

  std::array<unsigned char, kHashBlockSize> block;
  while (true) {
    const ssize_t count = ::read(fd, block.data(), block.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to read file for hashing {}: {}", path.string(), system_error_text(errno)));
    }
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(count)) != 1) {
      return fail(digest_failure(path));
    }
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &digest_length) != 1) return fail(digest_failure(path));
  return to_lower_hex(digest.data(), digest_length);
}

}  // namespace mq::domain
