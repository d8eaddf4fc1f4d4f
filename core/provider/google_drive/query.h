#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/google_drive/records.h"

namespace mq::provider::google_drive {

// The mimeType that marks a Drive folder.
inline constexpr std::string_view kFolderMimeType = "application/vnd.google-apps.folder";

// Text for the inside of a single-quoted literal of a search query: every backslash doubled,
// then every single quote preceded by a backslash. Escaping the backslash first matters: a
// name ending in a backslash would otherwise escape the closing quote and let the rest of
// the name run on as query syntax.
[[nodiscard]] std::string escape_drive_query_literal(std::string_view text);

// The searches the store makes; every inserted value is escaped as a literal.
// A folder of that name directly inside the parent.
[[nodiscard]] std::string folder_in_parent_query(std::string_view parent_id, std::string_view name);
// Anything but a folder of that name directly inside the parent.
[[nodiscard]] std::string file_in_parent_query(std::string_view parent_id, std::string_view name);
// A folder of that name at the top level of the user's Drive.
[[nodiscard]] std::string top_level_folder_query(std::string_view name);
// A folder of that name anywhere in the Drive.
[[nodiscard]] std::string folder_anywhere_query(std::string_view name);
// Everything directly inside the parent, files and folders alike, that is not in the trash.
[[nodiscard]] std::string children_in_parent_query(std::string_view parent_id);
// The manifest and the push lock directly inside the project folder, in one search.
[[nodiscard]] std::string manifest_and_lock_query(std::string_view parent_id);
// Every manifest that is not in the trash.
[[nodiscard]] std::string manifests_query();

// The order and page size every lookup uses; only the first page is read.
inline constexpr std::string_view kCreatedFirst = "createdTime asc";
inline constexpr uint32_t kLookupPageSize = 20;

// Of several matches, the one created first: createdTime compared as text, a match without
// one after every match with one, ties to the smallest id (so every device picks the same one,
// whatever order the answer lists them in). None for an empty list.
[[nodiscard]] std::optional<DriveFile> select_earliest_created(const std::vector<DriveFile>& files);

}  // namespace mq::provider::google_drive
