#include "core/domain/folded_names.h"

#include "core/checks/validation.h"
#include "core/util/ascii.h"
#include "core/util/unicode.h"

#include <algorithm>
#include <map>
#include <set>

namespace mq::domain {
namespace {

using PathSet = std::set<std::string, std::less<>>;

// The names one side is to hold, under their case-folded form: only those that fold as one of
// the names asked about do, so a side of many files costs a fold of each and no more.
class NamesByFold {
 public:
  explicit NamesByFold(PathSet asked) : asked_(std::move(asked)) {}

  // Every name of the side comes here: the usual ASCII one is folded in a buffer used again for
  // each, and only a name asked about is copied.
  void add(std::string_view path) {
    const std::string_view folded = fold_into(path, folded_);
    if (!asked_.contains(folded)) return;
    names_[std::string(folded)].insert(std::string(path));
  }

  // The first name other than `path` that folds as it does.
  [[nodiscard]] std::optional<std::string> other_than(std::string_view path) const {
    const auto found = names_.find(util::fold_case(path));
    if (found == names_.end()) return std::nullopt;
    for (const auto& name : found->second) {
      if (name != path) return name;
    }
    return std::nullopt;
  }

 private:
  // The path's case-folded form (util::fold_case), in `buffer`.
  static std::string_view fold_into(std::string_view path, std::string& buffer) {
    if (!util::is_ascii(path)) {
      buffer = util::fold_case(path);
      return buffer;
    }
    buffer.assign(path);
    for (char& c : buffer) c = util::ascii_lower(c);
    return buffer;
  }

  PathSet asked_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> names_;
  std::string folded_;
};

// The folded names of the actions, which are all a side's names are looked up by.
template <typename... Actions>
PathSet folded_names_of(const std::vector<Actions>&... actions) {
  PathSet folded;
  const auto add_all = [&folded](const auto& list) {
    for (const auto& action : list) folded.insert(util::fold_case(action.relative_path));
  };
  (add_all(actions), ...);
  return folded;
}

// An entry present on its side, by the path the plan names it with: the entry's own text (the
// usual path is its own normal form), or its normal form in `normalised`; none when absent or
// when its path does not normalise (the planner refuses those).
std::optional<std::string_view> present_path(const SyncSnapshotEntry& entry, std::string& normalised) {
  if (!entry.content_hash) return std::nullopt;
  if (checks::is_plain_relative_path(entry.relative_path)) return entry.relative_path;
  auto validated = checks::validate_relative_path(entry.relative_path);
  if (!validated) return std::nullopt;
  normalised = std::move(*validated);
  return normalised;
}

// What the side holds once the plan is carried out: what it holds now, less what the plan
// deletes there, and what the plan sends there.
template <typename Deletion, typename Arrival>
NamesByFold names_after(std::span<const SyncSnapshotEntry> now, const std::vector<Deletion>& deletions,
                        const std::vector<Arrival>& arrivals, PathSet asked) {
  PathSet deleted;
  for (const auto& deletion : deletions) deleted.insert(deletion.relative_path);
  NamesByFold names(std::move(asked));
  std::string normalised;
  for (const auto& entry : now) {
    if (const auto path = present_path(entry, normalised); path && !deleted.contains(*path)) names.add(*path);
  }
  for (const auto& arrival : arrivals) names.add(arrival.relative_path);
  return names;
}

// The actions `applies` picks whose name folds as another name the side is to hold does; taken
// out of the list only when the side folds names (asked only when there is any).
template <typename Action>
void leave_out(std::vector<Action>& actions, const NamesByFold& names, bool on_store,
               const std::function<bool()>& side_folds, std::optional<bool>& folds,
               std::vector<FoldedNameClash>& clashes, const auto& applies) {
  std::vector<FoldedNameClash> found;
  std::vector<bool> clashing(actions.size(), false);
  for (size_t index = 0; index < actions.size(); ++index) {
    if (!applies(actions[index])) continue;
    auto other = names.other_than(actions[index].relative_path);
    if (!other) continue;
    found.push_back({actions[index].relative_path, std::move(*other), on_store});
    clashing[index] = true;
  }
  if (found.empty()) return;
  if (!folds) folds = side_folds && side_folds();
  if (!*folds) return;
  size_t index = 0;
  std::erase_if(actions, [&](const Action&) { return clashing[index++]; });
  clashes.insert(clashes.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace

std::vector<FoldedNameClash> leave_out_folded_name_clashes(model::SyncPlan& plan,
                                                           std::span<const SyncSnapshotEntry> local_entries,
                                                           std::span<const SyncSnapshotEntry> remote_entries,
                                                           const CaseFolding& folding,
                                                           const model::SyncPlannerOptions& options) {
  std::vector<FoldedNameClash> clashes;
  const auto every = [](const auto&) { return true; };
  if (!plan.uploads.empty()) {
    std::optional<bool> folds;
    const NamesByFold stored =
        names_after(remote_entries, plan.remote_deletions, plan.uploads, folded_names_of(plan.uploads));
    leave_out(plan.uploads, stored, true, folding.store, folds, clashes, every);
  }
  if (!plan.downloads.empty() || !plan.conflicts.empty()) {
    std::optional<bool> folds;
    const NamesByFold here = names_after(local_entries, plan.local_deletions, plan.downloads,
                                         folded_names_of(plan.downloads, plan.conflicts));
    leave_out(plan.downloads, here, false, folding.local, folds, clashes, every);
    // Two new files, here and in the store, under names this folder holds as one: the folder's
    // file was looked up under the store's spelling, so it is no edit of that file.
    leave_out(plan.conflicts, here, false, folding.local, folds, clashes, [](const model::PlannedConflict& conflict) {
      return conflict.reason == model::ConflictKind::DivergentCreations;
    });
  }
  if (clashes.empty()) return clashes;
  plan.detected_moves = detect_moves(plan);
  refresh_plan_summary(plan, options);
  std::ranges::sort(clashes, {}, &FoldedNameClash::relative_path);
  return clashes;
}

std::optional<std::string> listed_name_folding_onto(const model::CloudManifest& manifest,
                                                    std::string_view relative_path) {
  const std::string folded = util::fold_case(relative_path);
  for (const auto& entry : manifest.tracked_resources) {
    if (entry.relative_path != relative_path && util::fold_case(entry.relative_path) == folded) {
      return entry.relative_path;
    }
  }
  return std::nullopt;
}

FoldedListing::FoldedListing(const model::CloudManifest& manifest) {
  names_by_folded_.reserve(manifest.tracked_resources.size());
  for (const auto& entry : manifest.tracked_resources) {
    names_by_folded_[util::fold_case(entry.relative_path)].push_back(entry.relative_path);
  }
}

std::optional<std::string> FoldedListing::name_folding_onto(std::string_view relative_path) const {
  const auto found = names_by_folded_.find(util::fold_case(relative_path));
  if (found == names_by_folded_.end()) return std::nullopt;
  for (const auto& name : found->second) {
    if (name != relative_path) return name;
  }
  return std::nullopt;
}

}  // namespace mq::domain
