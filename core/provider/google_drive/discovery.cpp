#include "core/provider/google_drive/discovery.h"

#include <algorithm>

#include "core/checks/validation.h"
#include "core/provider/google_drive/client.h"
#include "core/provider/google_drive/lock.h"
#include "core/provider/google_drive/query.h"
#include "core/provider/traits.h"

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

// The folders a look for every file of one path lists, at most.
constexpr size_t kMaxNamesakeFoldersListed = 20;

// Enough pages for any folder a device merges; a listing that never ends is not followed.
constexpr int kMaxMergePages = 100;
constexpr uint32_t kMergePageSize = 100;

// The folder's children, none when the listing goes on past the pages read.
Result<std::optional<std::vector<DriveFile>>> drive_children_within(const GoogleDriveConfig& config,
                                                                    std::string_view token, const std::string& folder) {
  std::vector<DriveFile> children;
  std::optional<std::string> page_token;
  for (int pages = 0; pages < kMaxMergePages; ++pages) {
    auto page = MQ_TRY(list_drive_files(
        config, token, DriveListQuery{children_in_parent_query(folder), std::nullopt, page_token, kMergePageSize}));
    for (auto& file : page.files) children.push_back(std::move(file));
    if (!page.next_page_token) return children;
    page_token = std::move(page.next_page_token);
  }
  return std::optional<std::vector<DriveFile>>();
}

Result<std::vector<DriveFile>> drive_children(const GoogleDriveConfig& config, std::string_view token,
                                              const std::string& folder) {
  auto children = MQ_TRY(drive_children_within(config, token, folder));
  if (!children) return fail(provider_error("Google Drive folder listing does not end"));
  return std::move(*children);
}

bool is_drive_folder(const DriveFile& file) {
  return file.mime_type && *file.mime_type == kFolderMimeType;
}

// Of a folder's children, those of that name and kind that are not trashed, as listed.
std::vector<DriveFile> listed_namesakes(const std::vector<DriveFile>& children, std::string_view name, bool folder) {
  std::vector<DriveFile> named;
  for (const auto& child : children) {
    if (child.name == name && is_drive_folder(child) == folder && !child.trashed.value_or(false))
      named.push_back(child);
  }
  return named;
}

// Of a folder's children, the earliest created one of that name and kind that is not trashed.
std::optional<DriveFile> listed_namesake(const std::vector<DriveFile>& children, std::string_view name, bool folder) {
  return select_earliest_created(listed_namesakes(children, name, folder));
}

bool is_lock_file(const DriveFile& file) {
  return file.name == kPushLockFileName && !(file.mime_type && *file.mime_type == kFolderMimeType);
}

// Moves what a losing folder holds into the folder every device settled on, then removes the
// loser once it is empty. A folder both hold is merged in turn; a file both hold stays where it
// is (the winner's copy is the one read, the other is kept), so nothing is ever deleted that
// still holds anything. All of it happens under the loser's push lock: a device that still
// pushes into the loser (it resolved it before the winner showed) either holds that lock, and
// the merge waits for a later pass, or is refused by it, so nothing lands in the loser between
// its last listing and its removal. Lock files stay with their folder.
VoidResult merge_drive_folder(const GoogleDriveConfig& config, std::string_view token, const std::string& loser,
                              const std::string& winner, int depth = 0) {
  // Deeper than any path the engine accepts: a loop of folders is not followed.
  if (depth > 64) return {};
  auto lock = DrivePushLock::acquire(config, token, loser, loser);
  if (!lock && lock.error().code == ErrorCode::StaleRemoteError) return {};  // pushed into: merged later
  if (!lock) return fail(std::move(lock).error());
  // What the winner holds, from its listing, which shows an item created a moment ago that the
  // search may leave out: a file moved in beside one of its name would be a second of it.
  auto in_winner = MQ_TRY(drive_children_within(config, token, winner));
  for (const auto& child : MQ_TRY(drive_children(config, token, loser))) {
    if (child.trashed.value_or(false) || is_lock_file(child)) continue;
    const bool is_folder = is_drive_folder(child);
    const auto clash = in_winner ? listed_namesake(*in_winner, child.name, is_folder)
                                 : MQ_TRY(first_created_match(config, token,
                                                              is_folder ? folder_in_parent_query(winner, child.name)
                                                                        : file_in_parent_query(winner, child.name)));
    if (!clash) {
      MQ_TRY(move_drive_file(config, token, child.id, loser, winner));
      // The winner holds it now: a second of its name in the loser stays there.
      if (in_winner) in_winner->push_back(child);
    } else if (is_folder) {
      MQ_TRY_VOID(merge_drive_folder(config, token, child.id, clash->id, depth + 1));
    }
  }
  const auto left = MQ_TRY(drive_children(config, token, loser));
  if (!std::ranges::all_of(left, is_lock_file)) return {};  // kept, or filled meanwhile
  MQ_TRY_VOID(delete_drive_file(config, token, loser));
  lock->forget();  // removed with its folder
  return {};
}

Result<DriveFileList> created_first(const GoogleDriveConfig& config, std::string_view token, const std::string& query) {
  return list_drive_files(config, token,
                          DriveListQuery{query, std::string(kCreatedFirst), std::nullopt, kLookupPageSize});
}

// The folder every device settles on among the matches of the query (`found`, its first page):
// the earliest created, then the smallest id; the others are merged into it. With no match,
// `create` makes one and the query is asked again, since another device may have made one at
// the same moment: whichever of them was created first is the one, on every device.
template <typename Create>
Result<std::string> settle_drive_folder(const GoogleDriveConfig& config, std::string_view token,
                                        const std::string& query, DriveFileList found, Create&& create) {
  if (found.files.empty()) {
    auto created = MQ_TRY(std::forward<Create>(create)());
    found = MQ_TRY(created_first(config, token, query));
    // A listing that does not show the new folder yet still counts it.
    const bool listed = std::ranges::any_of(found.files, [&](const DriveFile& file) { return file.id == created.id; });
    if (!listed) found.files.push_back(std::move(created));
  }
  const DriveFile winner = *select_earliest_created(found.files);
  for (const auto& candidate : found.files) {
    if (candidate.id != winner.id) MQ_TRY_VOID(merge_drive_folder(config, token, candidate.id, winner.id));
  }
  return winner.id;
}

}  // namespace

Result<std::optional<DriveFile>> find_listed_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                                        std::string_view folder_id, std::string_view name) {
  return listed_namesake(MQ_TRY(drive_children(config, token, std::string(folder_id))), name, false);
}

Result<std::optional<DriveFile>> find_drive_folder(const GoogleDriveConfig& config, std::string_view token,
                                                   std::string_view parent_id, std::string_view name) {
  return first_created_match(config, token, folder_in_parent_query(parent_id, name));
}

Result<std::string> find_or_create_drive_folder(const GoogleDriveConfig& config, std::string_view token,
                                                std::string_view parent_id, std::string_view name) {
  const std::string query = folder_in_parent_query(parent_id, name);
  auto found = MQ_TRY(created_first(config, token, query));
  return settle_drive_folder(config, token, query, std::move(found),
                             [&] { return create_drive_folder(config, token, name, std::string(parent_id)); });
}

Result<std::optional<DriveFile>> find_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                                 std::string_view folder_id, std::string_view relative_path) {
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  const std::vector<std::string> segments = path_segments(normalised);
  std::string parent(folder_id);
  for (size_t index = 0; index + 1 < segments.size(); ++index) {
    auto folder = MQ_TRY(find_drive_folder(config, token, parent, segments[index]));
    if (!folder) return std::optional<DriveFile>();
    parent = std::move(folder->id);
  }
  return first_created_match(config, token, file_in_parent_query(parent, segments.back()));
}

namespace {

// The remembered file, read by its id, while it is still there under the path's last name.
Result<std::optional<DriveFile>> read_known_drive_file(const DriveStoreState& store, std::string_view token,
                                                       const std::string& id, std::string_view name) {
  auto file = get_drive_file_metadata(store.config, token, id);
  if (!file && file.error().code == ErrorCode::NotFound) return std::optional<DriveFile>();
  if (!file) return fail(std::move(file).error());
  if (file->trashed.value_or(false) || file->name != name) return std::optional<DriveFile>();
  return std::optional<DriveFile>(std::move(*file));
}

}  // namespace

void remember_drive_file(const DriveStoreState& store, std::string_view folder_id, std::string_view relative_path,
                         const std::optional<DriveFile>& file) {
  const auto normalised = checks::validate_relative_path(relative_path);
  if (!normalised) return;
  if (file) {
    store.config.known_files->remember(store.connection_id, folder_id, *normalised, file->id);
  } else {
    store.config.known_files->forget(store.connection_id, folder_id, *normalised);
  }
}

DriveListings::DriveListings(const GoogleDriveConfig& config, std::string_view token, std::string_view folder_id)
    : config_(config), token_(token), folder_id_(folder_id) {}

Result<const std::vector<DriveFile>*> DriveListings::children_of(const std::string& folder_id) {
  auto listed = listed_.find(folder_id);
  if (listed == listed_.end()) {
    // A folder too large to list whole leaves what it holds to the search alone.
    listed = listed_.emplace(folder_id, MQ_TRY(drive_children_within(config_, token_, folder_id))).first;
  }
  return listed->second ? &*listed->second : nullptr;
}

Result<std::optional<DriveFile>> DriveListings::find_file(std::string_view relative_path) {
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  const std::vector<std::string> segments = path_segments(normalised);
  std::string parent = folder_id_;
  for (size_t index = 0; index < segments.size(); ++index) {
    const auto* children = MQ_TRY(children_of(parent));
    if (children == nullptr) return std::optional<DriveFile>();
    const bool want_folder = index + 1 < segments.size();
    auto found = listed_namesake(*children, segments[index], want_folder);
    if (!found || !want_folder) return found;
    parent = std::move(found->id);
  }
  return std::optional<DriveFile>();
}

Result<std::vector<DriveFile>> DriveListings::find_namesakes(std::string_view relative_path) {
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  const std::vector<std::string> segments = path_segments(normalised);
  std::vector<std::string> parents = {folder_id_};
  size_t listed = 0;
  for (size_t index = 0; index + 1 < segments.size(); ++index) {
    std::vector<std::string> folders;
    for (const std::string& parent : parents) {
      // Folders of one name at every level would be many to list for one path.
      if (++listed > kMaxNamesakeFoldersListed) break;
      const auto* children = MQ_TRY(children_of(parent));
      if (children == nullptr) continue;
      for (auto& folder : listed_namesakes(*children, segments[index], true)) folders.push_back(std::move(folder.id));
    }
    parents = std::move(folders);
  }
  std::vector<DriveFile> files;
  for (const std::string& parent : parents) {
    if (++listed > kMaxNamesakeFoldersListed) break;
    const auto* children = MQ_TRY(children_of(parent));
    if (children == nullptr) continue;
    for (auto& file : listed_namesakes(*children, segments.back(), false)) files.push_back(std::move(file));
  }
  return files;
}

Result<std::optional<DriveFile>> find_known_drive_file(const DriveStoreState& store, std::string_view token,
                                                       std::string_view folder_id, std::string_view relative_path,
                                                       DriveListings& listings) {
  auto found = MQ_TRY(find_drive_file(store.config, token, folder_id, relative_path));
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  if (!found) {
    if (const auto id = store.config.known_files->find(store.connection_id, folder_id, normalised)) {
      found = MQ_TRY(read_known_drive_file(store, token, *id, path_segments(normalised).back()));
    }
  }
  if (!found) found = MQ_TRY(listings.find_file(normalised));
  remember_drive_file(store, folder_id, normalised, found);
  return found;
}

Result<ManifestAndLock> find_manifest_and_lock(const GoogleDriveConfig& config, std::string_view token,
                                               std::string_view folder_id) {
  auto page = MQ_TRY(list_drive_files(
      config, token,
      DriveListQuery{manifest_and_lock_query(folder_id), std::string(kCreatedFirst), std::nullopt, kLookupPageSize}));
  std::vector<DriveFile> manifests;
  std::vector<DriveFile> locks;
  for (auto& file : page.files) {
    if (file.name == kManifestFileName) manifests.push_back(std::move(file));
    if (file.name == kPushLockFileName) locks.push_back(std::move(file));
  }
  ManifestAndLock found{select_earliest_created(manifests), select_earliest_created(locks)};
  if (!found.manifest) found.manifest = MQ_TRY(find_listed_drive_file(config, token, folder_id, kManifestFileName));
  return found;
}

Result<bool> drive_folder_exists(const GoogleDriveConfig& config, std::string_view token, std::string_view folder_id) {
  auto folder = get_drive_file_metadata(config, token, folder_id);
  if (!folder && folder.error().code == ErrorCode::NotFound) return false;
  if (!folder) return fail(std::move(folder).error());
  return !folder->trashed.value_or(false);
}

Result<std::string> ensure_drive_root_folder(const DriveStoreState& store, std::string_view token) {
  if (auto cached = store.caches->root_folder_id.read()) return std::move(*cached);
  const std::string top_level = top_level_folder_query(store.root_folder_name);
  auto at_top = MQ_TRY(created_first(store.config, token, top_level));
  std::string id;
  std::optional<DriveFile> anywhere;
  if (at_top.files.empty()) {
    anywhere = MQ_TRY(first_created_match(store.config, token, folder_anywhere_query(store.root_folder_name)));
  }
  if (anywhere) {
    id = std::move(anywhere->id);
  } else {
    // At the top level several devices may have made one at once: all settle on one.
    id = MQ_TRY(settle_drive_folder(store.config, token, top_level, std::move(at_top), [&] {
      return create_drive_folder(store.config, token, store.root_folder_name, std::nullopt);
    }));
  }
  store.caches->root_folder_id.write([&](auto& cached) { cached = id; });
  return id;
}

namespace {

std::optional<std::string> cached_folder(const DriveStoreState& store, const std::string& normalised) {
  return store.caches->folder_ids.inspect([&](const auto& ids) -> std::optional<std::string> {
    const auto hit = ids.find(normalised);
    if (hit == ids.end()) return std::nullopt;
    return hit->second;
  });
}

}  // namespace

bool is_cached_drive_folder(const DriveStoreState& store, std::string_view relative_path) {
  const auto normalised = checks::validate_relative_path(relative_path);
  return normalised && cached_folder(store, *normalised).has_value();
}

Result<std::string> ensure_drive_folder_path(const DriveStoreState& store, std::string_view token,
                                             std::string_view relative_path) {
  const std::string normalised = MQ_TRY(checks::validate_relative_path(relative_path));
  if (auto cached = cached_folder(store, normalised)) return std::move(*cached);
  std::string parent = MQ_TRY(ensure_drive_root_folder(store, token));
  for (const auto& segment : path_segments(normalised)) {
    parent = MQ_TRY(find_or_create_drive_folder(store.config, token, parent, segment));
  }
  store.caches->folder_ids.write([&](auto& ids) { ids[normalised] = parent; });
  return parent;
}

}  // namespace mq::provider::google_drive
