#pragma once

#include "core/model/file_state.h"
#include "core/result.h"
#include "core/storage/db.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace mq::service {

// The bookkeeping of a file that a write or a copy put into a project folder.

// The path's file state once its local content changed: the stored row with only the local
// hash and the update time renewed (the synchronised base stays, so the next sync sees a
// local edit rather than a new file), or a new row holding only the local hash. Not stored.
[[nodiscard]] Result<model::FileState> file_state_after_local_write(storage::Database& db, std::string_view project_id,
                                                                    std::string_view relative_path,
                                                                    std::string_view local_hash);

// The paths a project tracks, read once, so that enrolling many files (a folder copy) does
// not list the rows again for each.
class TrackedPaths {
 public:
  [[nodiscard]] static Result<TrackedPaths> load(storage::Database& db, std::string_view project_id);

  // Adds an active tracked row for the path unless the project already tracks exactly this
  // path. A row that cannot be built is returned as an error; a failed insert is ignored (the
  // file is found again by the next scan).
  [[nodiscard]] VoidResult add(storage::Database& db, std::string_view relative_path);

 private:
  std::string project_id_;
  std::set<std::string, std::less<>> paths_;
};

// The same for one path.
[[nodiscard]] VoidResult track_path_once(storage::Database& db, std::string_view project_id,
                                         std::string_view relative_path);

}  // namespace mq::service
