#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/google_drive/records.h"
#include "core/provider/google_drive/store_state.h"
#include "core/result.h"

namespace mq::provider::google_drive {

// Drive knows ids, names and parent links, not paths: these turn names and relative paths
// into ids. Every search reads only the first page (20 entries, oldest first) and settles on
// the earliest-created match, so concurrent creators of the same folder converge on one.

// The file at the relative path below the folder, or none when it or a folder on the way is
// missing (trashed items and folders are never found). Creates nothing.
[[nodiscard]] Result<std::optional<DriveFile>> find_drive_file(const GoogleDriveConfig& config, std::string_view token,
                                                               std::string_view folder_id,
                                                               std::string_view relative_path);

// The file of that name directly inside the folder (of several, the one created first), as the
// folder's listing shows it: a listing shows a file created a moment ago at once, which the name
// search may leave out for a while.
[[nodiscard]] Result<std::optional<DriveFile>> find_listed_drive_file(const GoogleDriveConfig& config,
                                                                      std::string_view token,
                                                                      std::string_view folder_id,
                                                                      std::string_view name);

// The folders' listings below a project folder, each folder listed once, as they stood then: a
// listing shows a file created a moment ago at once, which the name search may leave out for a
// while. One push keeps one, so a push of many new files lists each folder once, not once a file.
class DriveListings {
 public:
  DriveListings(const GoogleDriveConfig& config, std::string_view token, std::string_view folder_id);

  // The file at the relative path as the listings show it, each folder on the way and the file
  // the earliest created of its name; none if one is not there, or a folder lists more entries
  // than a listing reads.
  [[nodiscard]] Result<std::optional<DriveFile>> find_file(std::string_view relative_path);
  // Every file at the relative path as the listings show them: a folder may hold two files of
  // one name, and a folder of the path may have a namesake beside it (a second one created where
  // the search did not show the first yet), which a merge into the first leaves holding each
  // file both held. In the listings' order; at most 20 folders listed.
  [[nodiscard]] Result<std::vector<DriveFile>> find_namesakes(std::string_view relative_path);

 private:
  // The children of the folder, listed on first use; none for a listing that does not end.
  [[nodiscard]] Result<const std::vector<DriveFile>*> children_of(const std::string& folder_id);

  const GoogleDriveConfig& config_;
  std::string token_;
  std::string folder_id_;
  std::map<std::string, std::optional<std::vector<DriveFile>>, std::less<>> listed_;
};

// The file at the relative path below the project folder as find_drive_file finds it; when the
// search shows none, the file this store last found or wrote there, read by its id, while it is
// still there under that name: a search shows a file created a moment ago only once the
// service's index caught up. Then the one the listings show: a file another device has just
// created, which a write must not make a second of beside it (every search ranks the one created
// first first, and would hide the write behind it).
[[nodiscard]] Result<std::optional<DriveFile>> find_known_drive_file(const DriveStoreState& store,
                                                                     std::string_view token, std::string_view folder_id,
                                                                     std::string_view relative_path,
                                                                     DriveListings& listings);
// Remembers the file as the one at the relative path below the project folder, or forgets the
// one remembered there (none).
void remember_drive_file(const DriveStoreState& store, std::string_view folder_id, std::string_view relative_path,
                         const std::optional<DriveFile>& file);

// The folder of that name directly inside the parent, or none.
[[nodiscard]] Result<std::optional<DriveFile>> find_drive_folder(const GoogleDriveConfig& config,
                                                                 std::string_view token, std::string_view parent_id,
                                                                 std::string_view name);

// The folder of that name inside the parent, created when missing; its id.
[[nodiscard]] Result<std::string> find_or_create_drive_folder(const GoogleDriveConfig& config, std::string_view token,
                                                              std::string_view parent_id, std::string_view name);

// The manifest and the push lock directly inside the folder (of several of a name, the one
// created first), in one search; either may be missing. A manifest the search does not show is
// looked for in the folder's listing, which shows a file created a moment ago at once: a device
// that took the first manifest another device has just written for none would write a second
// one beside it, which every search ranks behind the first.
struct ManifestAndLock {
  std::optional<DriveFile> manifest;
  std::optional<DriveFile> lock;
};
[[nodiscard]] Result<ManifestAndLock> find_manifest_and_lock(const GoogleDriveConfig& config, std::string_view token,
                                                             std::string_view folder_id);

// Whether the folder of that id is still there, outside the trash (a folder merged into another
// device's is removed).
[[nodiscard]] Result<bool> drive_folder_exists(const GoogleDriveConfig& config, std::string_view token,
                                               std::string_view folder_id);

// The destination folder's id: cached, else the top-level folder of that name, else one
// anywhere, else a new top-level one. Cached once resolved.
[[nodiscard]] Result<std::string> ensure_drive_root_folder(const DriveStoreState& store, std::string_view token);

// Whether the folder at the relative path below the destination folder comes from the cache.
[[nodiscard]] bool is_cached_drive_folder(const DriveStoreState& store, std::string_view relative_path);

// The id of the folder at the relative path below the destination folder, every missing
// folder on the way created. The whole normalised path is cached.
[[nodiscard]] Result<std::string> ensure_drive_folder_path(const DriveStoreState& store, std::string_view token,
                                                           std::string_view relative_path);

}  // namespace mq::provider::google_drive
