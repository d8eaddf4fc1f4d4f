#include "core/domain/local_file_probe.h"

#include "core/checks/validation.h"
#include "core/util/content_hash.h"
#include "core/util/open_beneath.h"
#include "core/util/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace mq::domain {

namespace {

using Fd = util::UniqueFd;

// Links in a target are a marker, never file content: the prefix keeps the two apart.
constexpr std::string_view kSymlinkMarker = "marrowquill-symlink\n";
constexpr std::size_t kReadBlock = 65536;

// The folder root/folder (a normalised relative path, empty for the root itself), reached
// without following any link below the root. Errors carry errno.
Fd open_folder_below(const std::filesystem::path& root, const std::string& folder, int& error) {
  // The root itself may be reached through links (a home folder on another disk); only the
  // project's own folders below it must not be.
  Fd current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) {
    error = errno;
    return current;
  }
  if (folder.empty()) return current;
  Fd below = util::open_folder_beneath(current.get(), folder);
  if (!below.valid()) error = errno;
  return below;
}

// The folder that holds the path's last segment, reached without following any link (owned,
// or held by ProbeFolders), and the segment itself. Errors carry errno.
struct ParentFolder {
  Fd owned{-1};
  int held = -1;
  std::string leaf;
  int error = 0;

  [[nodiscard]] int fd() const { return owned.valid() ? owned.get() : held; }
  [[nodiscard]] bool valid() const { return fd() >= 0; }
};

// The relative path split into its folder (empty for the root) and its last segment.
std::optional<std::pair<std::string, std::string>> split_leaf(std::string_view relative_path) {
  auto normalised = checks::validate_relative_path(relative_path);
  if (!normalised) return std::nullopt;
  const auto slash = normalised->rfind('/');
  if (slash == std::string::npos) return std::pair{std::string(), std::move(*normalised)};
  return std::pair{normalised->substr(0, slash), normalised->substr(slash + 1)};
}

ParentFolder open_parent(const std::filesystem::path& root, std::string_view relative_path) {
  ParentFolder result;
  auto split = split_leaf(relative_path);
  if (!split) {
    result.error = EINVAL;
    return result;
  }
  result.owned = open_folder_below(root, split->first, result.error);
  result.leaf = std::move(split->second);
  return result;
}

ParentFolder open_parent(ProbeFolders& folders, std::string_view relative_path) {
  ParentFolder result;
  auto split = split_leaf(relative_path);
  if (!split) {
    result.error = EINVAL;
    return result;
  }
  result.held = folders.folder_of(split->first, result.error);
  result.leaf = std::move(split->second);
  return result;
}

std::string link_marker_hash(int folder, const std::string& leaf) {
  std::string target(4096, '\0');
  const ssize_t got = ::readlinkat(folder, leaf.c_str(), target.data(), target.size());
  target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return util::compute_content_hash(std::string(kSymlinkMarker) + target);
}

// Opens the leaf for reading without following a link and without waiting on a FIFO or
// device, and makes sure it is the regular file that was looked at.
int open_regular_leaf(int folder, const std::string& leaf, struct stat& info) {
  int fd = -1;
  do {
    fd = ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Reads at most limit + 1 bytes, so a file that grew past the limit meanwhile is noticed.
std::expected<std::string, int> read_bounded(int fd, uint64_t limit) {
  std::string bytes;
  char block[kReadBlock];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(got));
    if (bytes.size() > limit) return std::unexpected(EFBIG);
  }
}

std::string errno_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

}  // namespace

namespace {

// With `opened`, a hashed regular file's status as its open descriptor had it before the read.
LocalPathProbe probe_in(const ParentFolder& parent, uint64_t max_hash_bytes, struct stat* opened = nullptr) {
  if (!parent.valid()) {
    // A missing folder on the way means the file is missing too; anything else (a link, a
    // file where a folder should be, no permission) hides what is there.
    return {parent.error == ENOENT ? LocalPathKind::Missing : LocalPathKind::Unreachable, std::nullopt, std::nullopt};
  }
  struct stat info {};
  if (::fstatat(parent.fd(), parent.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno == ENOENT ? LocalPathKind::Missing : LocalPathKind::Unreachable, std::nullopt, std::nullopt};
  }
  if (S_ISLNK(info.st_mode)) return {LocalPathKind::Symlink, link_marker_hash(parent.fd(), parent.leaf), std::nullopt};
  if (S_ISDIR(info.st_mode)) return {LocalPathKind::Directory, std::nullopt, std::nullopt};
  if (!S_ISREG(info.st_mode)) return {LocalPathKind::Other, std::nullopt, std::nullopt};
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > max_hash_bytes) return {LocalPathKind::RegularFile, std::nullopt, size};

  Fd file(open_regular_leaf(parent.fd(), parent.leaf, info));
  if (!file.valid()) return {LocalPathKind::Unreachable, std::nullopt, std::nullopt};
  auto bytes = read_bounded(file.get(), max_hash_bytes);
  if (!bytes) {
    if (bytes.error() == EFBIG) return {LocalPathKind::RegularFile, std::nullopt, std::nullopt};
    return {LocalPathKind::Unreachable, std::nullopt, std::nullopt};
  }
  if (opened != nullptr) *opened = info;
  return {LocalPathKind::RegularFile, util::compute_content_hash(*bytes), bytes->size()};
}

std::optional<FileSignature> signature_in(const ParentFolder& parent) {
  if (!parent.valid()) return std::nullopt;
  struct stat info {};
  if (::fstatat(parent.fd(), parent.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return file_signature(info);
}

std::optional<LocalFileBytes> unchanged_in(const ParentFolder& parent, ScannedBytes::File file, uint64_t max_bytes) {
  if (!file.settled || file.bytes.size() > max_bytes) return std::nullopt;
  if (signature_in(parent) != file.signature) return std::nullopt;
  return LocalFileBytes{std::move(file.bytes), std::move(file.content_hash), file.signature};
}

std::optional<HashedPlainFile> hash_in(const ParentFolder& parent, uint64_t max_bytes) {
  struct stat opened {};
  auto probe = probe_in(parent, max_bytes, &opened);
  if (probe.kind != LocalPathKind::RegularFile || !probe.content_hash) return std::nullopt;
  return HashedPlainFile{std::move(*probe.content_hash), opened};
}

}  // namespace

ProbeFolders::ProbeFolders(std::filesystem::path root) : root_(std::move(root)) {}

int ProbeFolders::folder_of(std::string_view normalised_folder, int& error) {
  if (!folder_ || *folder_ != normalised_folder) {
    folder_.emplace(normalised_folder);
    error_ = 0;
    fd_ = open_folder_below(root_, *folder_, error_);
  }
  error = error_;
  return fd_.get();
}

LocalPathProbe probe_local_path(const std::filesystem::path& root, std::string_view relative_path,
                                uint64_t max_hash_bytes) {
  return probe_in(open_parent(root, relative_path), max_hash_bytes);
}

LocalPathProbe probe_local_path(ProbeFolders& folders, std::string_view relative_path, uint64_t max_hash_bytes) {
  return probe_in(open_parent(folders, relative_path), max_hash_bytes);
}

std::optional<HashedPlainFile> hash_plain_file(ProbeFolders& folders, std::string_view relative_path,
                                               uint64_t max_bytes) {
  return hash_in(open_parent(folders, relative_path), max_bytes);
}

std::optional<FileSignature> plain_file_signature(const std::filesystem::path& root, std::string_view relative_path) {
  return signature_in(open_parent(root, relative_path));
}

std::optional<LocalFileBytes> unchanged_scanned_file(const std::filesystem::path& root, std::string_view relative_path,
                                                     ScannedBytes::File file, uint64_t max_bytes) {
  return unchanged_in(open_parent(root, relative_path), std::move(file), max_bytes);
}

std::optional<LocalFileBytes> unchanged_scanned_file(ProbeFolders& folders, std::string_view relative_path,
                                                     ScannedBytes::File file, uint64_t max_bytes) {
  return unchanged_in(open_parent(folders, relative_path), std::move(file), max_bytes);
}

Result<LocalFileBytes> read_local_file_nofollow(const std::filesystem::path& root, std::string_view relative_path,
                                                uint64_t max_bytes) {
  ParentFolder parent = open_parent(root, relative_path);
  if (!parent.valid()) {
    if (parent.error == ELOOP || parent.error == ENOTDIR || parent.error == EINVAL) {
      return fail(ErrorCode::SecurityViolation,
                  fmt::format("Refusing to read '{}': a folder of the path is not a plain folder", relative_path));
    }
    return fail(ErrorCode::IoError, fmt::format("Failed to read '{}': {}", relative_path, errno_text(parent.error)));
  }
  struct stat info {};
  Fd file(open_regular_leaf(parent.fd(), parent.leaf, info));
  if (!file.valid()) {
    const int error = errno;
    if (error == ELOOP || error == EINVAL) {
      return fail(ErrorCode::SecurityViolation,
                  fmt::format("Refusing to read '{}': it is a symbolic link or not a regular file", relative_path));
    }
    return fail(ErrorCode::IoError, fmt::format("Failed to read '{}': {}", relative_path, errno_text(error)));
  }
  auto bytes = read_bounded(file.get(), max_bytes);
  if (!bytes) {
    if (bytes.error() == EFBIG) {
      return fail(ErrorCode::IoError,
                  fmt::format("Failed to read '{}': larger than {} bytes", relative_path, max_bytes));
    }
    return fail(ErrorCode::IoError, fmt::format("Failed to read '{}': {}", relative_path, errno_text(bytes.error())));
  }
  std::string hash = util::compute_content_hash(*bytes);
  return LocalFileBytes{std::move(*bytes), std::move(hash), file_signature(info)};
}

}  // namespace mq::domain
