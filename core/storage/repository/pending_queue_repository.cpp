/*
 * Keeps file changes in the table pending_changes until they are dealt with, folding a new change
 * into the entry its path already has. An enqueue normalises the path, finds the pending entry,
 * lets plan_coalesced_enqueue choose an action from the rule table, and then carries it out with
 * one insert, update or delete at most. The choice itself touches no database and depends on its
 * four arguments alone. The remaining methods list, count and remove entries, or raise their retry
 * count; those that return entries share one column list and one row reader.
 */
#include "core/storage/repository/pending_queue_repository.h"

#include "core/checks/validation.h"
#include "core/storage/row_values.h"

#include <array>
#include <limits>

namespace mq::storage {

namespace {

using model::ChangeType;
using model::PendingChange;

// read_pending_change reads these columns by position, so their order must change together with
// its indexes. The closing newline separates them from the FROM clause that callers append.
constexpr std::string_view kSelectPendingQueue =
    "SELECT id, project_id, relative_path, change_type, content_hash, detected_at, retry_count, status\n";

// The placeholders follow the argument order in insert(); a column added here needs its value at
// the same place there.
constexpr std::string_view kInsertSqlPendingQueue = R"sql(
INSERT INTO pending_changes (
    id, project_id, relative_path, change_type, content_hash, detected_at, retry_count, status
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8))sql";

constexpr std::uint32_t kDefaultRecentLimit = 100;

// --- The coalescing table -------------------------------------------------------------------

enum class Incoming { CreateOrModify, Delete };

// The baseline is the hash a caller passes for the content last synchronised. It is absent when
// there is no such content to compare with.
enum class Condition {
  Always,
  HashEqualsBaseline,  // both present and byte-for-byte equal
  BaselinePresent,
  BaselineAbsent,
};

// An empty existing type stands for "no pending entry" and matches just that case; it is not a
// wildcard.
struct CoalesceRule {
  std::optional<ChangeType> existing;
  Incoming incoming;
  Condition condition;
  CoalesceAction action;
};

// Read top to bottom; the first matching rule wins. Within one (existing, incoming) pair the
// rules are ordered so that the general case comes last.
constexpr std::array kCoalesceRules{
    CoalesceRule{std::nullopt, Incoming::CreateOrModify, Condition::HashEqualsBaseline, CoalesceAction::Skip},
    CoalesceRule{std::nullopt, Incoming::CreateOrModify, Condition::Always, CoalesceAction::InsertIncoming},
    CoalesceRule{std::nullopt, Incoming::Delete, Condition::Always, CoalesceAction::InsertIncoming},
    CoalesceRule{ChangeType::Create, Incoming::CreateOrModify, Condition::Always, CoalesceAction::Rehash},
    CoalesceRule{ChangeType::Create, Incoming::Delete, Condition::BaselinePresent, CoalesceAction::RetypeDelete},
    CoalesceRule{ChangeType::Create, Incoming::Delete, Condition::BaselineAbsent, CoalesceAction::DeleteEntry},
    CoalesceRule{ChangeType::Modify, Incoming::CreateOrModify, Condition::HashEqualsBaseline,
                 CoalesceAction::DeleteEntry},
    CoalesceRule{ChangeType::Modify, Incoming::CreateOrModify, Condition::Always, CoalesceAction::RetypeModify},
    CoalesceRule{ChangeType::Modify, Incoming::Delete, Condition::Always, CoalesceAction::RetypeDelete},
    CoalesceRule{ChangeType::Delete, Incoming::Delete, Condition::Always, CoalesceAction::KeepEntry},
    CoalesceRule{ChangeType::Delete, Incoming::CreateOrModify, Condition::HashEqualsBaseline,
                 CoalesceAction::DeleteEntry},
    CoalesceRule{ChangeType::Delete, Incoming::CreateOrModify, Condition::BaselinePresent,
                 CoalesceAction::RetypeModify},
    CoalesceRule{ChangeType::Delete, Incoming::CreateOrModify, Condition::BaselineAbsent, CoalesceAction::RetypeCreate},
};

bool holds(Condition condition, const std::optional<std::string>& new_hash,
           const std::optional<std::string>& baseline_hash) {
  switch (condition) {
    case Condition::Always:
      return true;
    case Condition::HashEqualsBaseline:
      // Two absent hashes do not count as equal. A change without a hash therefore goes on to the
      // later rules and is not dropped as unchanged.
      return new_hash && baseline_hash && *new_hash == *baseline_hash;
    case Condition::BaselinePresent:
      return baseline_hash.has_value();
    case Condition::BaselineAbsent:
      return !baseline_hash.has_value();
  }
  // Reached only by a value outside the enumerators; a rule with such a condition does not match.
  return false;
}

// --- Rows -------------------------------------------------------------------------------------

Result<PendingChange> read_pending_change(const Statement& row) {
  PendingChange change;
  change.id = MQ_TRY(row.text(0));
  change.project_id = MQ_TRY(row.text(1));
  change.relative_path = MQ_TRY(row.text(2));
  const auto type_text = MQ_TRY(row.text(3));
  change.content_hash = MQ_TRY(row.optional_text(4));
  const auto detected_at = MQ_TRY(row.text(5));
  const auto retry_count = MQ_TRY(row.integer(6));
  const auto status_text = MQ_TRY(row.text(7));
  // Checked before the narrowing cast, which would otherwise wrap: 4294967296 would become 0 and
  // look like an entry that was never retried.
  if (retry_count < 0 || retry_count > std::numeric_limits<std::uint32_t>::max()) {
    return fail(AppError::from_database_error("Integer " + std::to_string(retry_count) +
                                              " out of range at index 6 (retry_count)"));
  }
  change.retry_count = static_cast<std::uint32_t>(retry_count);
  // An unknown type reads as a modify, and an unknown status on the next line as pending, so one
  // odd value does not fail the whole listing. The queries filter on the stored text, though: such
  // a row appears in list_for_project as pending, yet find_pending does not return it.
  change.change_type = model::parse_change_type(type_text).value_or(ChangeType::Modify);
  change.status = model::parse_pending_change_status(status_text).value_or(model::PendingChangeStatus::Pending);
  change.detected_at = time_or_now(detected_at);
  return change;
}

// The tail starts at FROM and numbers its placeholders from ?1 in the order of the arguments. One
// row that cannot be read fails the whole call.
Result<std::vector<PendingChange>> list_where(Database& db, std::string_view tail, const auto&... args) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectPendingQueue) + std::string(tail)));
  MQ_TRY_VOID(statement.bind_all(args...));
  return collect_rows(statement, read_pending_change);
}

// Rewrites E's type and hash; the rest of E (id, path, retries, status) stays.
Result<PendingChange> retype(Database& db, PendingChange entry, ChangeType type, std::optional<std::string> hash) {
  // The same moment goes into the row and into the returned entry. As list_pending sorts by
  // detected_at, a file that is edited again moves to the back of the queue.
  const auto now = util::now_utc();
  MQ_TRY(db.execute("UPDATE pending_changes SET change_type = ?1, content_hash = ?2, detected_at = ?3 WHERE id = ?4",
                    model::to_string(type), hash, util::format_db_time(now), entry.id));
  // The entry is brought in line with the row by hand, which saves reading it again; a column
  // added to the UPDATE must be set here as well.
  entry.change_type = type;
  entry.content_hash = std::move(hash);
  entry.detected_at = now;
  return entry;
}

// Leaves change_type alone: a file created and then edited before it was synchronised is still a
// create, only with newer content.
Result<PendingChange> rehash(Database& db, PendingChange entry, std::optional<std::string> hash) {
  const auto now = util::now_utc();
  MQ_TRY(db.execute("UPDATE pending_changes SET content_hash = ?1, detected_at = ?2 WHERE id = ?3", hash,
                    util::format_db_time(now), entry.id));
  entry.content_hash = std::move(hash);
  entry.detected_at = now;
  return entry;
}

}  // namespace

// Example: a modify is pending and another modify arrives. With new hash "a1" and baseline "a1"
// the equality rule matches first and gives DeleteEntry, since the file is back where it was. With
// "b2" against "a1" that rule fails and the next one gives RetypeModify.
CoalesceAction plan_coalesced_enqueue(std::optional<ChangeType> existing, ChangeType incoming,
                                      const std::optional<std::string>& new_hash,
                                      const std::optional<std::string>& baseline_hash) {
  // Create and modify are treated alike for an incoming change. After a pending delete, the
  // baseline decides which of the two the entry becomes, not the type that was reported.
  const Incoming kind = incoming == ChangeType::Delete ? Incoming::Delete : Incoming::CreateOrModify;
  for (const auto& rule : kCoalesceRules) {
    if (rule.existing == existing && rule.incoming == kind && holds(rule.condition, new_hash, baseline_hash)) {
      return rule.action;
    }
  }
  return CoalesceAction::KeepEntry;  // unreachable: every (existing, incoming) pair ends in a catch-all
}

Result<std::optional<PendingChange>> PendingQueueRepository::enqueue_coalesced(
    Database& db, std::string_view project_id, std::string_view relative_path, ChangeType incoming,
    const std::optional<std::string>& new_hash, const std::optional<std::string>& baseline_hash) {
  // The insert below stores the normalised path, so the look-up must use it too, or
  // "./AGENTS.md" would queue a second entry beside the one for "AGENTS.md". A path that
  // cannot be normalised is looked up as given; creating its entry then fails.
  auto normalised = checks::validate_relative_path(relative_path);
  // This may be a view into normalised, which therefore has to stay alive until the look-up is
  // done.
  const std::string_view key = normalised ? std::string_view(*normalised) : relative_path;
  auto existing = MQ_TRY(find_pending(db, project_id, key));
  const auto existing_type = existing ? std::optional(existing->change_type) : std::nullopt;
  using Entry = std::optional<PendingChange>;

  // The rules for a path without an entry lead only to Skip and InsertIncoming. In the cases that
  // dereference existing, an entry was therefore found.
  switch (plan_coalesced_enqueue(existing_type, incoming, new_hash, baseline_hash)) {
    case CoalesceAction::Skip:
      return Entry();
    case CoalesceAction::InsertIncoming: {
      auto change = MQ_TRY(PendingChange::create(project_id, relative_path, incoming, new_hash));
      // May still fail, as insert() validates the change; the error is returned and nothing is
      // queued.
      MQ_TRY_VOID(insert(db, change));
      return Entry(std::move(change));
    }
    case CoalesceAction::Rehash:
      return Entry(MQ_TRY(rehash(db, std::move(*existing), new_hash)));
    case CoalesceAction::RetypeCreate:
      return Entry(MQ_TRY(retype(db, std::move(*existing), ChangeType::Create, new_hash)));
    case CoalesceAction::RetypeModify:
      return Entry(MQ_TRY(retype(db, std::move(*existing), ChangeType::Modify, new_hash)));
    case CoalesceAction::RetypeDelete:
      // A deleted file has no content, so the hash is cleared whatever the caller passed.
      return Entry(MQ_TRY(retype(db, std::move(*existing), ChangeType::Delete, std::nullopt)));
    case CoalesceAction::DeleteEntry:
      // Removal goes by id, so entries of the same path with another status stay. The returned
      // flag is not needed: either way no pending entry is left to report.
      MQ_TRY(remove(db, existing->id));
      return Entry();
    case CoalesceAction::KeepEntry:
      // detected_at stays too, so a delete reported twice keeps its place in the queue.
      return existing;
  }
  return existing;
}

// Entries with another status are passed over and take no part in coalescing: a change to their
// path gets an entry of its own beside them. The path is compared as given, so the caller has to
// normalise it first.
Result<std::optional<PendingChange>> PendingQueueRepository::find_pending(Database& db, std::string_view project_id,
                                                                          std::string_view relative_path) {
  auto statement = MQ_TRY(db.prepare(std::string(kSelectPendingQueue) +
                                     "FROM pending_changes\n"
                                     "WHERE project_id = ?1 AND relative_path = ?2 AND status = 'pending'\n"
                                     "LIMIT 1"));
  MQ_TRY_VOID(statement.bind_all(project_id, relative_path));
  return first_row(statement, read_pending_change);
}

VoidResult PendingQueueRepository::insert(Database& db, const PendingChange& change) {
  // Comes before the statement, so that a change which fails validation does not reach the table.
  MQ_TRY_VOID(change.validate());
  MQ_TRY(db.execute(kInsertSqlPendingQueue, change.id, change.project_id, change.relative_path,
                    model::to_string(change.change_type), change.content_hash, util::format_db_time(change.detected_at),
                    change.retry_count, model::to_string(change.status)));
  return {};
}

Result<std::vector<PendingChange>> PendingQueueRepository::list_pending(Database& db,
                                                                        const std::optional<std::string>& project_id,
                                                                        std::uint32_t limit) {
  // Two statements because the placeholders shift: the limit is ?2 when a project is given and ?1
  // otherwise. A limit of 0 gives an empty list.
  if (project_id) {
    return list_where(db,
                      "FROM pending_changes\n"
                      "WHERE project_id = ?1 AND status = 'pending'\n"
                      "ORDER BY detected_at ASC LIMIT ?2",
                      *project_id, limit);
  }
  return list_where(db,
                    "FROM pending_changes\n"
                    "WHERE status = 'pending'\n"
                    "ORDER BY detected_at ASC LIMIT ?1",
                    limit);
}

Result<std::int64_t> PendingQueueRepository::count_pending(Database& db, const std::optional<std::string>& project_id) {
  auto statement = MQ_TRY(
      project_id ? db.prepare("SELECT COUNT(*) FROM pending_changes WHERE project_id = ?1 AND status = 'pending'")
                 : db.prepare("SELECT COUNT(*) FROM pending_changes WHERE status = 'pending'"));
  // Only the first statement has a placeholder to bind.
  if (project_id) MQ_TRY_VOID(statement.bind_all(*project_id));
  // COUNT(*) without grouping yields exactly one row, even for an empty table, so whether a row
  // came need not be checked and an empty queue gives 0.
  MQ_TRY(statement.step());
  return statement.integer(0);
}

Result<std::vector<PendingChange>> PendingQueueRepository::list_for_project(Database& db, std::string_view project_id) {
  return list_where(db, "FROM pending_changes WHERE project_id = ?1 ORDER BY detected_at ASC", project_id);
}

Result<std::vector<PendingChange>> PendingQueueRepository::list_recent(Database& db,
                                                                       std::optional<std::uint32_t> limit) {
  return list_where(db,
                    "FROM pending_changes\n"
                    "ORDER BY detected_at DESC\n"
                    "LIMIT ?1",
                    limit.value_or(kDefaultRecentLimit));
}

// False means that no entry had this id, which is not an error.
Result<bool> PendingQueueRepository::remove(Database& db, std::string_view id) {
  return MQ_TRY(db.execute("DELETE FROM pending_changes WHERE id = ?1", id)) > 0;
}

// Removes the path's entries whatever their status, unlike DeleteEntry above. The path is not
// normalised here and has to be in the form that was stored.
Result<bool> PendingQueueRepository::remove_for_path(Database& db, std::string_view project_id,
                                                     std::string_view relative_path) {
  // Once per file a pass records: kept prepared.
  return MQ_TRY(db.execute_cached("DELETE FROM pending_changes WHERE project_id = ?1 AND relative_path = ?2",
                                  project_id, relative_path)) > 0;
}

// Returns the number of entries removed, 0 when the project had none.
Result<std::int64_t> PendingQueueRepository::remove_for_project(Database& db, std::string_view project_id) {
  return db.execute("DELETE FROM pending_changes WHERE project_id = ?1", project_id);
}

// Adds one inside the statement, with no read beforehand. detected_at is untouched, so the failed
// entries keep their order. Returns how many entries were counted up.
Result<std::int64_t> PendingQueueRepository::increment_retry_count(Database& db, std::string_view project_id) {
  return db.execute("UPDATE pending_changes SET retry_count = retry_count + 1 WHERE project_id = ?1", project_id);
}

}  // namespace mq::storage
