#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace mq::util {

// How far a listing goes: the folder's own entries, or those of every folder below it too
// (never through a symbolic link).
enum class FolderDepth : bool { Own, Below };

// Calls `visit` with the folder that holds it and the name of each entry of `folder` (and, with
// FolderDepth::Below, of the folders below it, each folder's entries right after its own entry,
// as std::filesystem::recursive_directory_iterator lists them), in the order the system lists
// them. Only the names are read (readdir): a walk that looks for a few names among ten thousand
// builds no path for the others. A folder below that may not be entered is left out; any other
// failure ends the walk, as it ends the iterators, and the answer is false. A missing or
// unreadable `folder` lists nothing (false). Entries may be removed as they are visited.
bool list_folder_names(const std::filesystem::path& folder, FolderDepth depth,
                       const std::function<void(const std::filesystem::path& parent, std::string_view name)>& visit);

}  // namespace mq::util
