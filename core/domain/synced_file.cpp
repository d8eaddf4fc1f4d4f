#include "core/domain/synced_file.h"

#include "core/domain/content_hash.h"
#include "core/domain/file_writer.h"
#include "core/domain/validation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;
using Kind = SyncedFileProbe::Kind;

SyncedFileProbe refused(std::string reason) {
  SyncedFileProbe probe;
  probe.kind = Kind::Refused;
  probe.reason = std::move(reason);
  return probe;
}

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

std::vector<std::string> segments_of(const std::string& normalised) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= normalised.size()) {
    const std::size_t slash = normalised.find('/', start);
    const std::size_t end = slash == std::string::npos ? normalised.size() : slash;
    segments.push_back(normalised.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Walks the components below the root with lstat: a link anywhere (a linked folder would
// carry the write or the read somewhere else) or a non-folder on the way is refused.
std::optional<SyncedFileProbe> check_components(const fs::path& root, const std::string& normalised, fs::path& entry) {
  const std::vector<std::string> segments = segments_of(normalised);
  entry = root;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    entry /= segments[index];
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      if (errno == ENOENT) return SyncedFileProbe{};
      return refused(fmt::format("cannot inspect '{}': {}", normalised, system_text(errno)));
    }
    if (S_ISLNK(info.st_mode)) return refused(fmt::format("'{}' passes through a symbolic link", normalised));
    const bool last = index + 1 == segments.size();
    if (!last && !S_ISDIR(info.st_mode)) return refused(fmt::format("a parent of '{}' is not a folder", normalised));
    if (last && !S_ISREG(info.st_mode)) return refused(fmt::format("'{}' is not a regular file", normalised));
  }
  return std::nullopt;
}

SyncedFileProbe read_descriptor(int fd, const std::string& normalised) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refused(fmt::format("cannot inspect '{}'", normalised));
  if (!S_ISREG(info.st_mode)) return refused(fmt::format("'{}' is not a regular file", normalised));
  if (static_cast<std::uint64_t>(info.st_size) > kSyncedFileMaxBytes) {
    return refused(fmt::format("'{}' is larger than {} bytes", normalised, kSyncedFileMaxBytes));
  }
  SyncedFileProbe probe;
  probe.kind = Kind::File;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return refused(fmt::format("cannot read '{}': {}", normalised, system_text(errno)));
    }
    if (got == 0) break;
    probe.bytes.append(block, static_cast<std::size_t>(got));
    if (probe.bytes.size() > kSyncedFileMaxBytes) {
      return refused(fmt::format("'{}' is larger than {} bytes", normalised, kSyncedFileMaxBytes));
    }
  }
  probe.hash = compute_content_hash(probe.bytes);
  return probe;
}

SyncedFileProbe read_regular_file(const fs::path& entry, const std::string& normalised) {
  // Non-blocking and no-follow: the entry may have been swapped for a pipe or a link since
  // the walk looked at it.
  const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refused(fmt::format("cannot open '{}': {}", normalised, system_text(errno)));
  SyncedFileProbe probe = read_descriptor(fd, normalised);
  ::close(fd);
  return probe;
}

std::string_view without_hash_prefix(std::string_view hash) {
  constexpr std::string_view kPrefix = "sha256:";
  if (hash.size() >= kPrefix.size()) {
    bool prefixed = true;
    for (std::size_t index = 0; index < kPrefix.size(); ++index) {
      if (std::tolower(static_cast<unsigned char>(hash[index])) != kPrefix[index]) prefixed = false;
    }
    if (prefixed) hash.remove_prefix(kPrefix.size());
  }
  return hash;
}

std::optional<SkippedSyncStep> skipped(std::string reason) {
  return SkippedSyncStep{std::move(reason)};
}

// Whether the path still holds what the plan assumed (none: no file). A refusal, or any
// difference, is the reason to leave the path alone.
std::optional<std::string> differs_from_plan(const SyncedFileProbe& probe, const std::string& normalised,
                                             const std::optional<std::string>& expected) {
  switch (probe.kind) {
    case Kind::Refused:
      return probe.reason;
    case Kind::Missing:
      if (expected) return fmt::format("'{}' was removed after the snapshot", normalised);
      return std::nullopt;
    case Kind::File:
      if (!expected) return fmt::format("'{}' was created after the snapshot", normalised);
      if (!content_hashes_match(probe.hash, *expected))
        return fmt::format("'{}' changed after the snapshot", normalised);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool content_hashes_match(std::string_view left, std::string_view right) {
  left = without_hash_prefix(left);
  right = without_hash_prefix(right);
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    if (std::tolower(static_cast<unsigned char>(left[index])) != std::tolower(static_cast<unsigned char>(right[index])))
      return false;
  }
  return true;
}

SyncedFileProbe probe_synced_file(const fs::path& root, std::string_view relative_path) {
  auto normalised = validate_relative_path(relative_path);
  if (!normalised) return refused(normalised.error().message);
  fs::path entry;
  if (auto early = check_components(root, *normalised, entry)) return std::move(*early);
  return read_regular_file(entry, *normalised);
}

Result<std::optional<SkippedSyncStep>> write_synced_file(const fs::path& root, std::string_view relative_path,
                                                         std::string_view bytes,
                                                         const std::optional<std::string>& expected_local_hash) {
  const std::string normalised = MQ_TRY(validate_relative_path(relative_path));
  const SyncedFileProbe probe = probe_synced_file(root, normalised);
  if (auto reason = differs_from_plan(probe, normalised, expected_local_hash)) return skipped(std::move(*reason));
  MQ_TRY(replace_file_atomically(root, normalised, bytes));
  return std::optional<SkippedSyncStep>();
}

Result<std::optional<SkippedSyncStep>> delete_synced_file(const fs::path& root, std::string_view relative_path,
                                                          std::string_view expected_hash, util::FileOps& ops) {
  const std::string normalised = MQ_TRY(validate_relative_path(relative_path));
  const SyncedFileProbe probe = probe_synced_file(root, normalised);
  if (probe.kind == Kind::Missing) return std::optional<SkippedSyncStep>();
  if (auto reason = differs_from_plan(probe, normalised, std::string(expected_hash))) {
    return skipped(std::move(*reason));
  }
  MQ_TRY_VOID(delete_file_safely(root, normalised, ops));
  return std::optional<SkippedSyncStep>();
}

}  // namespace mq::domain
