#include "core/domain/hashing.h"

#include "core/util/content_hash.h"

#include <openssl/evp.h>
#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

namespace mq::domain {
namespace {

// Large enough that a context file is read in one call, small enough to stay in cache.
constexpr size_t kHashBlockSize = 65536;

AppError digest_failure(const std::filesystem::path& path) {
  return AppError(ErrorCode::InternalError, fmt::format("SHA-256 digest failed for {}", path.string()));
}

}  // namespace

struct FileDigester::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

FileDigester::FileDigester() : context_(std::make_unique<Context>()), block_(kHashBlockSize) {}
FileDigester::~FileDigester() = default;

Result<FileDigest> FileDigester::digest(const std::filesystem::path& path, std::size_t head_bytes, util::FinalLink link,
                                        std::string* bytes) {
  timespec before_open{};
  ::clock_gettime(CLOCK_REALTIME, &before_open);
  auto file = util::ReadableFile::open(path, link);
  if (!file) {
    return fail(ErrorCode::IoError,
                fmt::format("Failed to open file for hashing {}: {}", path.string(), file.error().text()));
  }
  auto out = MQ_TRY(digest(*file, path, head_bytes, bytes));
  out.opened_at_ns = static_cast<std::int64_t>(before_open.tv_sec) * 1'000'000'000 + before_open.tv_nsec;
  return out;
}

Result<FileDigest> FileDigester::digest(util::ReadableFile& file, const std::filesystem::path& path,
                                        std::size_t head_bytes, std::string* bytes) {
  EVP_MD_CTX* context = context_->digest;
  if (context == nullptr || util::sha256_algorithm() == nullptr ||
      EVP_DigestInit_ex(context, util::sha256_algorithm(), nullptr) != 1) {
    return fail(digest_failure(path));
  }
  FileDigest out;
  out.opened = file.info();
  // The bytes up to the size seen when opening are the file: a file that fits one block needs
  // no second read to find its end, and the size reported is the size hashed. (A file still
  // being written is seen whole by the next scan.) An empty size is read to its end, as
  // some file systems report no size for files that have content.
  std::uint64_t remaining = file.size();
  const bool size_known = remaining > 0;
  if (bytes != nullptr) {
    bytes->clear();
    bytes->reserve(static_cast<size_t>(std::min<std::uint64_t>(remaining, kHashBlockSize * 16)));
  }
  while (!size_known || remaining > 0) {
    const size_t wanted =
        size_known ? static_cast<size_t>(std::min<std::uint64_t>(remaining, block_.size())) : block_.size();
    auto got = file.read(std::span<char>(block_.data(), wanted));
    if (!got) {
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to read file for hashing {}: {}", path.string(), got.error().text()));
    }
    if (*got == 0) break;
    if (out.head.size() < head_bytes) out.head.append(block_.data(), std::min(*got, head_bytes - out.head.size()));
    if (EVP_DigestUpdate(context, block_.data(), *got) != 1) return fail(digest_failure(path));
    if (bytes != nullptr) bytes->append(block_.data(), *got);
    out.size += *got;
    if (size_known) remaining -= *got;
    if (*got < wanted) break;  // the end came early: the file shrank
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &digest_length) != 1) return fail(digest_failure(path));
  out.hash = util::lower_hex(digest.data(), digest_length);
  return out;
}

Result<std::string> compute_file_hash(const std::filesystem::path& path) {
  FileDigester digester;
  auto digest = MQ_TRY(digester.digest(path));
  return std::move(digest.hash);
}

}  // namespace mq::domain
