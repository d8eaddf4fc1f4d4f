#pragma once

#include "core/domain/sync_planner.h"
#include "core/model/cloud_manifest.h"
#include "core/model/sync_plan.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mq::domain {

// Whether a side holds names that differ only in letter case ("Review.mdc", "review.mdc") as
// one file: the store, and the project's folder on this device. Each is asked only once the plan
// holds two such names for that side, as asking may cost a probe.
struct CaseFolding {
  std::function<bool()> store;
  std::function<bool()> local;
};

// A planned transfer left out because where it lands its name and another one are one file.
struct FoldedNameClash {
  std::string relative_path;  // the transfer left out
  std::string other_path;     // the name it would be one file with
  bool on_store = false;      // an upload onto a folding store; else a download into a folding folder

  bool operator==(const FoldedNameClash&) const = default;
};

// Takes out of the plan, on a folding store, every upload whose name the store would then hold
// as one file with another name it keeps listed or receives too, and, in a folding folder, every
// download (and every conflict of two new files) whose name would be one file there with
// another name the folder keeps or receives: two such names are never written over each other,
// and the manifest never lists two names the store holds as one. A case-only rename (the old
// name deleted, the new one sent) is no clash. The moves and the summary follow the plan.
// Returns the clashes, in path order.
[[nodiscard]] std::vector<FoldedNameClash> leave_out_folded_name_clashes(
    model::SyncPlan& plan, std::span<const SyncSnapshotEntry> local_entries,
    std::span<const SyncSnapshotEntry> remote_entries, const CaseFolding& folding,
    const model::SyncPlannerOptions& options);

// The name other than `relative_path` that the manifest lists and that folds to the same one,
// if any: what an upload of `relative_path` onto a folding store would land on.
[[nodiscard]] std::optional<std::string> listed_name_folding_onto(const model::CloudManifest& manifest,
                                                                  std::string_view relative_path);

// The manifest's names by the name they fold to, for a caller that asks for many files (a
// project moved onto a folding store): one pass over the entries, where asking
// `listed_name_folding_onto` for each file would fold every entry once per file.
class FoldedListing {
 public:
  explicit FoldedListing(const model::CloudManifest& manifest);
  // As `listed_name_folding_onto`.
  [[nodiscard]] std::optional<std::string> name_folding_onto(std::string_view relative_path) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> names_by_folded_;
};

}  // namespace mq::domain
