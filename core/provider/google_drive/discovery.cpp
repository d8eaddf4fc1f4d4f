#include "core/provider/google_drive/discovery.h"

#include "core/domain/validation.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/query.h"

namespace mq::provider::google_drive {
namespace {

Result<std::optional<DriveFile>> first_created_match(const GoogleDriveConfig& config, std::string_view token,
                                                     std::string query) {
  auto page = MQ_TRY(list_drive_files(
      config, token, DriveListQuery{std::move(query), std::string(kCreatedFirst), std::nullopt, kLookupPageSize}));
  return select_earliest_created(page.files);
}

std::vector<std::string> path_segments(std::string_view normalised) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= normalised.size()) {
    const size_t slash = normalised.find('/', start);
    const size_t end = slash == std::string_view::npos ? normalised.size() : slash;
    segments.emplace_back(normalised.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

Result<std::optional<DriveFile>> find_drive_folder(const GoogleDriveConfig& config, std::string_view token,
                                                   std::string_view parent_id, std::string_view name) {
  return first_created_match(config, token, folder_in_parent_query(parent_id, name));
}

Result<std::string> find_or_create_drive_folder(const GoogleDriveConfig& config, std::string_view token,
                                                std::string_view parent_id, std::string_view name) {
  auto found = MQ_TRY(find_drive_folder(config, token, parent_id, name));
  if (found) return std::move(found->id);
  auto created = MQ_TRY(create_drive_folder(config, token, name, std::string(parent_id)));
  return std::move(created.id);
}

Result<std::optional<DriveFile>> find_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                                 std::string_view folder_id, std::string_view relative_path) {
  const std::string normalised = MQ_TRY(domain::validate_relative_path(relative_path));
  const std::vector<std::string> segments = path_segments(normalised);
  std::string parent(folder_id);
  for (size_t index = 0; index + 1 < segments.size(); ++index) {
    auto folder = MQ_TRY(find_drive_folder(config, token, parent, segments[index]));
    if (!folder) return std::optional<DriveFile>();
    parent = std::move(folder->id);
  }
  return first_created_match(config, token, file_in_parent_query(parent, segments.back()));
}

Result<std::string> ensure_drive_root_folder(const DriveStoreState& store, std::string_view token) {
  if (auto cached = store.caches->root_folder_id.read()) return std::move(*cached);
  auto found = MQ_TRY(first_created_match(store.config, token, top_level_folder_query(store.root_folder_name)));
  if (!found) found = MQ_TRY(first_created_match(store.config, token, folder_anywhere_query(store.root_folder_name)));
  if (!found) found = MQ_TRY(create_drive_folder(store.config, token, store.root_folder_name, std::nullopt));
  store.caches->root_folder_id.write([&](auto& id) { id = found->id; });
  return std::move(found->id);
}

Result<std::string> ensure_drive_folder_path(const DriveStoreState& store, std::string_view token,
                                             std::string_view relative_path) {
  const std::string normalised = MQ_TRY(domain::validate_relative_path(relative_path));
  auto cached = store.caches->folder_ids.inspect([&](const auto& ids) -> std::optional<std::string> {
    const auto hit = ids.find(normalised);
    if (hit == ids.end()) return std::nullopt;
    return hit->second;
  });
  if (cached) return std::move(*cached);
  std::string parent = MQ_TRY(ensure_drive_root_folder(store, token));
  for (const auto& segment : path_segments(normalised)) {
    parent = MQ_TRY(find_or_create_drive_folder(store.config, token, parent, segment));
  }
  store.caches->folder_ids.write([&](auto& ids) { ids[normalised] = parent; });
  return parent;
}

}  // namespace mq::provider::google_drive
