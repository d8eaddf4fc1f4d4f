/*
 * Builds the search strings for Drive's file listing and picks one file when a search has several
 * matches. Parent ids and names are escaped before they go between single quotes, while the folder
 * type and the manifest names are fixed text. Nothing here keeps state or sends a request, and
 * each search leaves trashed items out.
 */
#include "core/provider/google_drive/query.h"

#include <fmt/format.h>

namespace mq::provider::google_drive {

std::string escape_drive_query_literal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // One pass means an added backslash is not looked at again: the four characters of it's become
    // the five of it\'s, and a lone backslash becomes two.
    if (c == '\\' || c == '\'') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string folder_in_parent_query(std::string_view parent_id, std::string_view name) {
  return fmt::format("'{}' in parents and name = '{}' and mimeType = '{}' and trashed = false",
                     escape_drive_query_literal(parent_id), escape_drive_query_literal(name), kFolderMimeType);
}

std::string file_in_parent_query(std::string_view parent_id, std::string_view name) {
  return fmt::format("'{}' in parents and name = '{}' and mimeType != '{}' and trashed = false",
                     escape_drive_query_literal(parent_id), escape_drive_query_literal(name), kFolderMimeType);
}

std::string top_level_folder_query(std::string_view name) {
  return fmt::format("'root' in parents and name = '{}' and mimeType = '{}' and trashed = false",
                     escape_drive_query_literal(name), kFolderMimeType);
}

std::string folder_anywhere_query(std::string_view name) {
  return fmt::format("name = '{}' and mimeType = '{}' and trashed = false", escape_drive_query_literal(name),
                     kFolderMimeType);
}

std::string children_in_parent_query(std::string_view parent_id) {
  return fmt::format("'{}' in parents and trashed = false", escape_drive_query_literal(parent_id));
}

// The parentheses bind the two names together, so that the parent, type and trash conditions hold
// for both of them.
std::string manifest_and_lock_query(std::string_view parent_id) {
  return fmt::format(
      "'{}' in parents and (name = 'manifest.json' or name = 'manifest.json.lock') and mimeType != '{}' and "
      "trashed = false",
      escape_drive_query_literal(parent_id), kFolderMimeType);
}

std::string manifests_query() {
  return fmt::format("name = 'manifest.json' and mimeType != '{}' and trashed = false", kFolderMimeType);
}

std::optional<DriveFile> select_earliest_created(const std::vector<DriveFile>& files) {
  // Every device must settle on the same one, whatever order the answer lists them in: a tie
  // goes to the smallest id.
  const auto earlier = [](const DriveFile& file, const DriveFile& than) {
    if (file.created_time.has_value() != than.created_time.has_value()) return file.created_time.has_value();
    // Comparing text gives time order only while the timestamps share one zero-padded format,
    // where 09 sorts before 10.
    if (file.created_time && *file.created_time != *than.created_time) return *file.created_time < *than.created_time;
    return file.id < than.id;
  };
  const DriveFile* earliest = nullptr;
  for (const auto& file : files) {
    // Points into the caller's list, so the file is copied once, on return.
    if (earliest == nullptr || earlier(file, *earliest)) earliest = &file;
  }
  if (earliest == nullptr) return std::nullopt;
  return *earliest;
}

}  // namespace mq::provider::google_drive
