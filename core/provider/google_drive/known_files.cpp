#include "core/provider/google_drive/known_files.h"

#include <fmt/format.h>

#include <utility>

namespace mq::provider::google_drive {

KnownDriveFiles::KnownDriveFiles(KnownDriveFileRecords records) : records_(std::move(records)) {}

std::string KnownDriveFiles::key(std::string_view connection_id, std::string_view folder_id,
                                 std::string_view normalised_path) {
  return fmt::format("{}\n{}\n{}", connection_id, folder_id, normalised_path);
}

std::optional<std::string> KnownDriveFiles::held_at(const std::string& entry) const {
  if (const auto hit = ids_.find(entry); hit != ids_.end()) return hit->second;
  std::optional<std::string> kept = records_.find ? records_.find(entry) : std::nullopt;
  ids_.emplace(entry, kept);
  return kept;
}

void KnownDriveFiles::hold(std::string entry, std::optional<std::string> file_id) {
  if (held_at(entry) == file_id) return;
  if (records_.save) records_.save(entry, file_id);
  ids_.insert_or_assign(std::move(entry), std::move(file_id));
}

std::optional<std::string> KnownDriveFiles::find(std::string_view connection_id, std::string_view folder_id,
                                                 std::string_view normalised_path) const {
  const std::string wanted = key(connection_id, folder_id, normalised_path);
  std::lock_guard lock(mutex_);
  return held_at(wanted);
}

void KnownDriveFiles::remember(std::string_view connection_id, std::string_view folder_id,
                               std::string_view normalised_path, std::string file_id) {
  std::string entry = key(connection_id, folder_id, normalised_path);
  std::lock_guard lock(mutex_);
  hold(std::move(entry), std::move(file_id));
}

void KnownDriveFiles::forget(std::string_view connection_id, std::string_view folder_id,
                             std::string_view normalised_path) {
  std::string entry = key(connection_id, folder_id, normalised_path);
  std::lock_guard lock(mutex_);
  hold(std::move(entry), std::nullopt);
}

}  // namespace mq::provider::google_drive
