#pragma once

#include "core/model/json_reader.h"
#include "core/model/project.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

class CoreServiceContainer;

// Where a folder lies against a registered project's folder: it is that folder under another
// spelling (letter case on a file system that folds it, a bind mount), it lies inside it, or it
// holds it.
enum class FolderRelation { Same, Inside, Around };

// "same", "inside", "around".
[[nodiscard]] std::string_view to_string(FolderRelation relation);

struct FolderOverlap {
  FolderRelation relation = FolderRelation::Inside;
  model::Project project;
};

// What a folder holds that its owner should hear before it becomes a project: whether it is
// (or holds) the user's home folder, how many entries the watcher would walk there, and which
// registered projects already hold its files or lie within it.
struct FolderInspection {
  std::string local_path;  // canonical, as a registration would store it
  bool is_home = false;
  bool holds_home = false;
  // The folders and files the watcher would look at, build and dependency folders left out;
  // past the limit the count stops there, and the folder would not be watched.
  std::uint64_t entry_count = 0;
  std::uint64_t entry_limit = 0;
  bool over_entry_limit = false;
  std::vector<FolderOverlap> overlaps;  // in the order of the project list

  // {"localPath", "isHome", "holdsHome", "entryCount", "entryLimit", "overEntryLimit",
  //  "overlaps": [{"relation", "project"}]}
  [[nodiscard]] model::json::Json to_json_value() const;
};

// Looks at a folder as register_project would take it, changing nothing: the path is checked
// as registration checks it (its refusals word for word), the projects are read under the
// database lock, and the tree is counted after it, stopping at the watcher's bound, so a whole
// home folder costs about a second on the caller's thread. A project already registered at
// exactly this path is not listed: registration refuses it in its own words. Cloud-only
// workspaces have no folder and never overlap.
[[nodiscard]] Result<FolderInspection> inspect_project_folder(CoreServiceContainer& container,
                                                              std::string_view local_path);

}  // namespace mq::service
