#include "core/domain/synced_file.h"

#include "core/checks/validation.h"
#include "core/domain/file_writer.h"
#include "core/domain/local_file_probe.h"

#include <fmt/format.h>

#include <cctype>

namespace mq::domain {
namespace {

std::string_view without_hash_prefix(std::string_view hash) {
  constexpr std::string_view kPrefix = "sha256:";
  if (hash.size() < kPrefix.size()) return hash;
  for (std::size_t index = 0; index < kPrefix.size(); ++index) {
    if (std::tolower(static_cast<unsigned char>(hash[index])) != kPrefix[index]) return hash;
  }
  return hash.substr(kPrefix.size());
}

// Why the path no longer holds what the plan assumed (none: no file), if it does not: the
// reason to leave it alone.
std::optional<std::string> differs_from_plan(const LocalPathProbe& probe, const std::string& path,
                                             const std::optional<std::string>& expected) {
  switch (probe.kind) {
    case LocalPathKind::Missing:
      if (expected) return fmt::format("'{}' was removed after the snapshot", path);
      return std::nullopt;
    case LocalPathKind::RegularFile:
      if (!expected) return fmt::format("'{}' was created after the snapshot", path);
      if (!probe.content_hash || !content_hashes_match(*probe.content_hash, *expected)) {
        return fmt::format("'{}' changed after the snapshot", path);
      }
      return std::nullopt;
    case LocalPathKind::Symlink:
      return fmt::format("'{}' is a symbolic link", path);
    case LocalPathKind::Directory:
      return fmt::format("'{}' is a folder", path);
    case LocalPathKind::Other:
      return fmt::format("'{}' is not a regular file", path);
    case LocalPathKind::Unreachable:
      return fmt::format("'{}' cannot be looked at without following a link", path);
  }
  return fmt::format("'{}' is in an unknown state", path);
}

std::optional<SkippedSyncStep> skipped(std::optional<std::string> reason) {
  if (!reason) return std::nullopt;
  return SkippedSyncStep{std::move(*reason), std::nullopt};
}

std::optional<SkippedSyncStep> skipped(GuardedChange change) {
  if (!change.skipped_reason) return std::nullopt;
  return SkippedSyncStep{std::move(*change.skipped_reason), std::move(change.kept_copy)};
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

std::string comparable_content_hash(std::string_view hash) {
  std::string comparable(without_hash_prefix(hash));
  for (char& c : comparable) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return comparable;
}

Result<std::optional<SkippedSyncStep>> write_synced_file(const std::filesystem::path& root,
                                                         std::string_view relative_path, std::string_view bytes,
                                                         const std::optional<std::string>& expected_local_hash,
                                                         util::FileOps& ops, WriteFlush flush, StagedBytes staged) {
  ProbeFolders looks(root);
  return write_synced_file(looks, relative_path, bytes, expected_local_hash, ops, flush, staged);
}

Result<std::optional<SkippedSyncStep>> write_synced_file(ProbeFolders& looks, std::string_view relative_path,
                                                         std::string_view bytes,
                                                         const std::optional<std::string>& expected_local_hash,
                                                         util::FileOps& ops, WriteFlush flush, StagedBytes staged) {
  const std::string path = MQ_TRY(checks::validate_relative_path(relative_path));
  // The look beforehand refuses links and non-files on the way; the guarded write then makes
  // sure nothing that arrives while the bytes are staged is replaced.
  const LocalPathProbe probe = probe_local_path(looks, path, kSyncedFileMaxBytes);
  if (auto reason = differs_from_plan(probe, path, expected_local_hash)) return skipped(std::move(reason));
  return skipped(MQ_TRY(replace_file_if_unchanged(looks.root(), path, bytes, expected_local_hash, ops, flush, staged)));
}

bool local_file_is_as_shown(const std::filesystem::path& root, std::string_view relative_path,
                            const LocalPathProbe& probe, const std::optional<std::string>& shown) {
  if (probe.kind != LocalPathKind::RegularFile) return !shown;
  if (!shown) return false;
  if (probe.content_hash) return content_hashes_match(*probe.content_hash, *shown);
  const auto whole = probe_local_path(root, relative_path, UINT64_MAX);
  return whole.kind == LocalPathKind::RegularFile && whole.content_hash &&
         content_hashes_match(*whole.content_hash, *shown);
}

Result<std::optional<SkippedSyncStep>> delete_synced_file(const std::filesystem::path& root,
                                                          std::string_view relative_path,
                                                          std::string_view expected_hash, util::FileOps& ops) {
  const std::string path = MQ_TRY(checks::validate_relative_path(relative_path));
  const LocalPathProbe probe = probe_local_path(root, path, kSyncedFileMaxBytes);
  if (probe.kind == LocalPathKind::Missing) return std::optional<SkippedSyncStep>();
  if (auto reason = differs_from_plan(probe, path, std::string(expected_hash))) return skipped(std::move(reason));
  return skipped(MQ_TRY(delete_file_if_unchanged(root, path, expected_hash, ops)));
}

}  // namespace mq::domain
