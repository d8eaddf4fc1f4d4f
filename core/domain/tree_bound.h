#pragma once

#include <cstddef>
#include <string>

namespace mq::domain {

// The most entries (folders, files and whatever else a folder lists) one walk of a project's
// folder tree looks at before it stops. The build and dependency folders the walks never enter
// do not count, so the tree of a large monorepo fits; a folder such as the whole disk or a home
// folder stops within a second or so, holding some tens of MiB at most instead of growing with
// the disk.
inline constexpr std::size_t kDefaultTreeEntryLimit = 200'000;

// The entries one walk may still look at.
class TreeBudget {
 public:
  explicit TreeBudget(std::size_t limit) : left_(limit) {}

  // Takes one entry; false, from then on, once the limit is used up and the walk must stop.
  [[nodiscard]] bool take() {
    if (left_ == 0) {
      exhausted_ = true;
      return false;
    }
    --left_;
    return true;
  }
  // Whether the walk met an entry beyond the limit.
  [[nodiscard]] bool exhausted() const { return exhausted_; }

 private:
  std::size_t left_;
  bool exhausted_ = false;
};

// What a project's state says of a folder whose tree is over the limit: "The folder holds more
// than 200,000 folders and files: too large to watch, so it is synced on demand only".
[[nodiscard]] std::string too_large_to_watch_text(std::size_t limit);

// The same fact as the scan reports it, with what the scan still did.
[[nodiscard]] std::string too_large_to_scan_text(std::size_t limit);

}  // namespace mq::domain
