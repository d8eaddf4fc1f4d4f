#include "core/provider/google_drive/known_files.h"

#include <fmt/format.h>

namespace mq::provider::google_drive {

std::string KnownDriveFiles::key(std::string_view connection_id, std::string_view folder_id,
                                 std::string_view normalised_path) {
  return fmt::format("{}\n{}\n{}", connection_id, folder_id, normalised_path);
}

std::optional<std::string> KnownDriveFiles::find(std::string_view connection_id, std::string_view folder_id,
                                                 std::string_view normalised_path) const {
  const std::string wanted = key(connection_id, folder_id, normalised_path);
  std::lock_guard lock(mutex_);
  const auto hit = ids_.find(wanted);
  if (hit == ids_.end()) return std::nullopt;
  return hit->second;
}

void KnownDriveFiles::remember(std::string_view connection_id, std::string_view folder_id,
                               std::string_view normalised_path, std::string file_id) {
  std::string entry = key(connection_id, folder_id, normalised_path);
  std::lock_guard lock(mutex_);
  ids_.insert_or_assign(std::move(entry), std::move(file_id));
}

void KnownDriveFiles::forget(std::string_view connection_id, std::string_view folder_id,
                             std::string_view normalised_path) {
  const std::string entry = key(connection_id, folder_id, normalised_path);
  std::lock_guard lock(mutex_);
  ids_.erase(entry);
}

}  // namespace mq::provider::google_drive
