#pragma once

#include "core/model/pending_change.h"
#include "core/storage/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::storage {

// What a coalescing enqueue does with the path's pending entry (E) for an incoming change.
enum class CoalesceAction {
  Skip,            // nothing is written, no entry results
  InsertIncoming,  // a new entry with the incoming type and hash
  Rehash,          // E keeps its type, takes the new hash
  RetypeCreate,    // E becomes a create with the new hash
  RetypeModify,    // E becomes a modify with the new hash
  RetypeDelete,    // E becomes a delete without a hash
  DeleteEntry,     // E is removed, no entry results
  KeepEntry,       // nothing is written, E is the result
};

// The coalescing table: folds a change into the path's existing pending entry, so a file
// edited many times keeps one entry and a change back to the synchronised content (hash
// equal to the baseline) leaves none.
[[nodiscard]] CoalesceAction plan_coalesced_enqueue(std::optional<model::ChangeType> existing,
                                                    model::ChangeType incoming,
                                                    const std::optional<std::string>& new_hash,
                                                    const std::optional<std::string>& baseline_hash);

// The pending-change queue. Stateless: the caller holds the database lock, which also keeps
// the read and the write of a coalescing enqueue together.
struct PendingQueueRepository {
  [[nodiscard]] static Result<std::optional<model::PendingChange>> enqueue_coalesced(
      Database& db, std::string_view project_id, std::string_view relative_path, model::ChangeType incoming,
      const std::optional<std::string>& new_hash, const std::optional<std::string>& baseline_hash);
  // The path's entry with status pending, if any.
  [[nodiscard]] static Result<std::optional<model::PendingChange>> find_pending(Database& db,
                                                                                std::string_view project_id,
                                                                                std::string_view relative_path);
  [[nodiscard]] static VoidResult insert(Database& db, const model::PendingChange& change);
  // Pending entries, oldest detection first, at most the limit.
  [[nodiscard]] static Result<std::vector<model::PendingChange>> list_pending(
      Database& db, const std::optional<std::string>& project_id, std::uint32_t limit);
  [[nodiscard]] static Result<std::int64_t> count_pending(Database& db, const std::optional<std::string>& project_id);
  // Every entry of the project whatever its status, oldest detection first.
  [[nodiscard]] static Result<std::vector<model::PendingChange>> list_for_project(Database& db,
                                                                                  std::string_view project_id);
  // Entries of all projects whatever their status, newest first; 100 when no limit is given.
  [[nodiscard]] static Result<std::vector<model::PendingChange>> list_recent(Database& db,
                                                                             std::optional<std::uint32_t> limit);
  [[nodiscard]] static Result<bool> remove(Database& db, std::string_view id);
  [[nodiscard]] static Result<bool> remove_for_path(Database& db, std::string_view project_id,
                                                    std::string_view relative_path);
  [[nodiscard]] static Result<std::int64_t> remove_for_project(Database& db, std::string_view project_id);
  // Counts a failed attempt on every entry of the project, pending or not.
  [[nodiscard]] static Result<std::int64_t> increment_retry_count(Database& db, std::string_view project_id);
};

}  // namespace mq::storage
