#pragma once

#include "core/model/file_state.h"
#include "core/storage/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::storage {

// What a sync snapshot reads of each file state: the path, the hashes and the revision. The
// other columns it never looks at, and reading 10,000 of them would hold the lock longer. A pass
// holds one per file of the project while it scans the folder, so each is held compactly: a
// local hash equal to the base (every settled file) is not held a second time, and the revision
// (one text for all the files one sync recorded) is held once, by the list the row came in.
struct FileStateSyncColumns {
  // Whether the local hash is absent, the base's own text, or a text of its own.
  enum class LocalHash : std::uint8_t { None, SameAsBase, Own };

  std::string relative_path;
  std::optional<std::string> base_hash;
  std::string own_local_hash;  // the local hash when `local` is Own, else empty
  LocalHash local = LocalHash::None;
  // 0 without a revision, else one more than the index of its text in the list's revisions.
  std::uint32_t revision = 0;

  // The current local hash, a view of this row's own texts: once the base has moved away
  // (the row is being taken apart), it no longer reads as it was.
  [[nodiscard]] std::optional<std::string_view> current_local_hash() const;
};

// A project's file states in byte order of the path, with the revision texts they name.
struct FileStateSyncRows {
  std::vector<FileStateSyncColumns> rows;
  std::vector<std::string> revisions;

  // The row's remote revision (a row of this list), a view of the list's own text.
  [[nodiscard]] std::optional<std::string_view> revision_of(const FileStateSyncColumns& row) const;
};

// Statements on file_states. Stateless: the caller holds the database lock.
struct FileStateRepository {
  [[nodiscard]] static Result<std::optional<model::FileState>> find(Database& db, std::string_view project_id,
                                                                    std::string_view relative_path);
  // Ordered by relative_path in byte order.
  [[nodiscard]] static Result<std::vector<model::FileState>> list_for_project(Database& db,
                                                                              std::string_view project_id);
  // The same rows in the same order, only the columns a sync snapshot reads.
  [[nodiscard]] static Result<FileStateSyncRows> list_sync_columns_for_project(Database& db,
                                                                               std::string_view project_id);
  // The paths with a recorded base (files synchronised before): of the given ones, looked up
  // one by one, or every one of the project.
  [[nodiscard]] static Result<std::vector<std::string>> paths_with_base_among(Database& db, std::string_view project_id,
                                                                              const std::vector<std::string>& among);
  [[nodiscard]] static Result<std::vector<std::string>> paths_with_base(Database& db, std::string_view project_id);
  // Inserts, or replaces the six mutable columns of the row of the same project and path.
  [[nodiscard]] static VoidResult upsert(Database& db, const model::FileState& state);
  [[nodiscard]] static Result<bool> remove(Database& db, std::string_view project_id, std::string_view relative_path);
};

// Empties the snapshot of a whole project; returns the number of rows removed.
[[nodiscard]] Result<std::int64_t> delete_project_file_states(Database& db, std::string_view project_id);

}  // namespace mq::storage
