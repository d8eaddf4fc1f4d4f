#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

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

// The names the folder of the file looked at last lists, kept for the next look: tells whether a
// file that a lookup by name found stands under exactly that spelling. On a file system that
// holds names differing only in letter case as one entry (exFAT, a network share), a lookup of
// "review.mdc" finds "Review.mdc" too, and only the folder's own listing tells the two apart. So
// does a lookup of "notes/plan.md" find "Notes/plan.md": every folder on the way is looked for
// in its parent's listing too. One listing per folder, as the paths come folder by folder, taken
// afresh for a name it lacks; a folder found spelled so is not looked for again. For one
// caller's loop.
class ListedNames {
 public:
  // Whether `relative` (a normalised path below `root`) stands under exactly that spelling: each
  // of its names, its folders' and its own, listed byte for byte by the folder that holds it. A
  // folder that cannot be listed counts as listing the name: the lookup then stands.
  [[nodiscard]] bool lists(const std::filesystem::path& root, std::string_view relative);

 private:
  // Whether the folder lists the name; true when it cannot be listed.
  bool lists_in(const std::string& folder, std::string_view name);

  std::optional<std::string> folder_;
  bool listed_ = false;
  std::unordered_set<std::string> names_;
  // Folders below the root (relative paths) found listed under their own spelling.
  std::unordered_set<std::string> spelled_folders_;
};

}  // namespace mq::util
