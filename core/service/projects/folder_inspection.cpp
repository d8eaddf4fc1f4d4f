#include "core/service/projects/folder_inspection.h"

#include "core/domain/path_safety.h"
#include "core/service/core_service_container.h"
#include "core/service/projects/project_registry.h"
#include "core/service/watch/recursive_notifier.h"
#include "core/storage/repository/project_repository.h"
#include "core/util/folder_names.h"
#include "core/util/unicode.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace mq::service {
namespace {

namespace fs = std::filesystem;

// A folder itself, whatever path names it.
struct FolderKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderKey&) const = default;
};

std::optional<FolderKey> key_of(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderKey{info.st_dev, info.st_ino};
}

// The keys of a canonical folder and of each folder above it, nearest first, up to the first
// that cannot be looked at; empty when the folder itself cannot.
std::vector<FolderKey> key_chain(fs::path folder) {
  std::vector<FolderKey> chain;
  while (auto key = key_of(folder)) {
    chain.push_back(*key);
    if (!folder.has_relative_path()) break;
    folder = folder.parent_path();
  }
  return chain;
}

bool chain_above_holds(const std::vector<FolderKey>& chain, const FolderKey& key) {
  return chain.size() > 1 && std::find(chain.begin() + 1, chain.end(), key) != chain.end();
}

// Whether `folder` answers for both spellings of one name that differ only in letter case
// while it lists at most one of them: its file system folds names. Where names do not fold, two
// such folders are two entries, both listed. Asked of the folder's listing, not of inode
// numbers, which some file systems (exFAT over FUSE) hand out per name looked up.
bool folds_names(const fs::path& folder, const std::string& one, const std::string& other) {
  std::error_code error;
  if (!fs::is_directory(folder / one, error) || !fs::is_directory(folder / other, error)) return false;
  bool lists_one = false;
  bool lists_other = false;
  const bool listed =
      util::list_folder_names(folder, util::FolderDepth::Own, [&](const fs::path&, std::string_view name) {
        lists_one = lists_one || name == one;
        lists_other = lists_other || name == other;
      });
  return listed && !(lists_one && lists_other);
}

// The relation of two existing folders whose texts differ only in letter case, component by
// component, where each folder above the first such component folds names.
std::optional<FolderRelation> folded_relation(const fs::path& folder, const fs::path& other) {
  const std::vector<fs::path> mine(folder.begin(), folder.end());
  const std::vector<fs::path> theirs(other.begin(), other.end());
  const std::size_t shared = std::min(mine.size(), theirs.size());
  fs::path above;
  for (std::size_t i = 0; i < shared; ++i) {
    const std::string& one = mine[i].native();
    const std::string& two = theirs[i].native();
    if (one != two && (util::fold_case(one) != util::fold_case(two) || !folds_names(above, one, two))) {
      return std::nullopt;
    }
    above /= mine[i];
  }
  if (mine.size() == theirs.size()) return FolderRelation::Same;
  return mine.size() > theirs.size() ? FolderRelation::Inside : FolderRelation::Around;
}

// Compared by the folders themselves where both can be looked at, so that two spellings of one
// folder meet: a bind mount, letter case on a file system that folds it. A folder that is gone
// is compared by its canonical text, component by component.
std::optional<FolderRelation> relation_between(const fs::path& folder, const std::vector<FolderKey>& folder_chain,
                                               const fs::path& other) {
  const auto other_chain = key_chain(other);
  const bool both_exist = !folder_chain.empty() && !other_chain.empty();
  if (both_exist) {
    if (folder_chain.front() == other_chain.front()) return FolderRelation::Same;
    if (chain_above_holds(folder_chain, other_chain.front())) return FolderRelation::Inside;
    if (chain_above_holds(other_chain, folder_chain.front())) return FolderRelation::Around;
  }
  const bool inside = domain::lies_under(folder, other);
  const bool around = domain::lies_under(other, folder);
  if (inside && around) return FolderRelation::Same;
  if (inside) return FolderRelation::Inside;
  if (around) return FolderRelation::Around;
  return both_exist ? folded_relation(folder, other) : std::nullopt;
}

void note_home(FolderInspection& inspection, const fs::path& folder, const std::vector<FolderKey>& chain,
               const std::optional<fs::path>& home) {
  if (!home) return;
  std::error_code error;
  fs::path canonical_home = fs::canonical(*home, error);
  if (error) canonical_home = home->lexically_normal();
  const auto relation = relation_between(folder, chain, canonical_home);
  inspection.is_home = relation == FolderRelation::Same;
  inspection.holds_home = relation == FolderRelation::Around;
}

}  // namespace

std::string_view to_string(FolderRelation relation) {
  switch (relation) {
    case FolderRelation::Same:
      return "same";
    case FolderRelation::Inside:
      return "inside";
    case FolderRelation::Around:
      return "around";
  }
  return "inside";
}

model::json::Json FolderInspection::to_json_value() const {
  model::json::Json out = model::json::Json::object();
  out["localPath"] = local_path;
  out["isHome"] = is_home;
  out["holdsHome"] = holds_home;
  out["entryCount"] = entry_count;
  out["entryLimit"] = entry_limit;
  out["overEntryLimit"] = over_entry_limit;
  model::json::Json listed = model::json::Json::array();
  for (const auto& overlap : overlaps) {
    model::json::Json entry = model::json::Json::object();
    entry["relation"] = std::string(to_string(overlap.relation));
    entry["project"] = overlap.project.to_json_value();
    listed.push_back(std::move(entry));
  }
  out["overlaps"] = std::move(listed);
  return out;
}

Result<FolderInspection> inspect_project_folder(CoreServiceContainer& container, std::string_view local_path) {
  FolderInspection inspection;
  inspection.local_path = MQ_TRY(registrable_folder(local_path));
  const auto projects =
      MQ_TRY(container.with_database([](storage::Database& db) { return storage::ProjectRepository::list_all(db); }));
  const fs::path folder(inspection.local_path);
  const auto chain = key_chain(folder);
  note_home(inspection, folder, chain, container.home_folder());
  for (const auto& project : projects) {
    if (!project.local_path || *project.local_path == inspection.local_path) continue;
    if (auto relation = relation_between(folder, chain, fs::path(*project.local_path))) {
      inspection.overlaps.push_back(FolderOverlap{*relation, project});
    }
  }
  const auto count = count_watched_entries(folder, container.tree_entry_limit());
  inspection.entry_count = count.entries;
  inspection.entry_limit = container.tree_entry_limit();
  inspection.over_entry_limit = count.too_large;
  return inspection;
}

}  // namespace mq::service
