/*
 * Pairs a content hash with the file's metadata and gives the pair out only when the metadata at
 * the path after the read equals that taken before it or at opening. confirm_stamped_hash can then
 * answer with one lstat instead of a read. Failures come back as an empty StampedHash, with no
 * reason given.
 */
#include "core/domain/file_stamp.h"

#include "core/domain/local_file_probe.h"
#include "core/domain/synced_file.h"

namespace mq::domain {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
  // The change time catches a same-size rewrite whose modification time was set back afterwards.
  return device == other.device && inode == other.inode && size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

StampedHash stamped_local_hash(const std::filesystem::path& root, std::string_view relative_path) {
  const std::filesystem::path file = root / std::filesystem::path(std::string(relative_path));
  const auto before = regular_file_stamp(file);
  if (!before) return {};
  const auto probe = probe_local_path(root, relative_path, kSyncedFileMaxBytes);
  if (probe.kind != LocalPathKind::RegularFile || !probe.content_hash) return {};
  // A file removed during the read gives none here, which differs from the set `before` and so
  // drops the hash too.
  if (regular_file_stamp(file) != before) return {};
  return {probe.content_hash, before};
}

StampedHash stamped_local_hash(ProbeFolders& looks, std::string_view relative_path) {
  const auto read = hash_plain_file(looks, relative_path, kSyncedFileMaxBytes);
  if (!read) return {};
  const FileStamp opened = stamp_of(read->info);
  // `opened` describes the file read, so a file renamed over the path meanwhile shows another
  // inode and the hash is dropped.
  if (regular_file_stamp(looks.root() / std::filesystem::path(std::string(relative_path))) != opened) return {};
  return {read->content_hash, opened};
}

StampedHash confirm_stamped_hash(const std::filesystem::path& root, std::string_view relative_path,
                                 const StampedHash& before) {
  const auto now = regular_file_stamp(root / std::filesystem::path(std::string(relative_path)));
  // Two empty stamps compare equal, so `now` is tested first: a missing file must not confirm an
  // old hash.
  if (before.hash && now && now == before.stamp) return before;
  if (!now) return {};
  return stamped_local_hash(root, relative_path);
}

}  // namespace mq::domain
