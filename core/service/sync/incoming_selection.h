#pragma once

#include "core/domain/glob.h"
#include "core/result.h"
#include "core/storage/db.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mq::service {

// The paths this device synchronises of its own accord: those the default selection covers,
// those the project tracks and those it has synchronised before. A remote file outside them (a
// ".vscode/tasks.json" that runs a command when the folder is opened) is never written without
// the user's review, whatever the ingest policy; accepting it once tracks it.
class IncomingSelection {
 public:
  // Reads the project's tracked paths and, of the file states, those the given paths need (a
  // pass that brings in one file of 10,000 looks up that one, not every row); the caller holds
  // the lock.
  [[nodiscard]] static Result<IncomingSelection> load(storage::Database& db, std::string_view project_id,
                                                      const std::vector<std::string>& paths);

  // For one of the paths it was loaded for: of the files synchronised before, only those paths'
  // rows were read, so another path may read as not covered when it is.
  [[nodiscard]] bool covers(std::string_view relative_path) const;

 private:
  [[nodiscard]] bool covers_normalised(std::string_view relative_path) const;

  std::vector<domain::GlobPattern> defaults_;
  std::set<std::string, std::less<>> known_;
};

}  // namespace mq::service
