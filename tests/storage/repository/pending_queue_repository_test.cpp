/*
 * Checks how a file change entering the pending queue is merged with the entry already waiting for
 * the same path, and how the queue is listed, counted, retried and emptied. Tests plant entries
 * through insert_entry, or straight SQL where the repository would not write such a value, then
 * call the repository and read the table back. Three hashes drive the merging: the one stored, the
 * incoming one and the baseline. Their relation, together with the two change types, decides
 * whether the entry is inserted, rewritten, left or removed.
 */
#include "core/storage/repository/pending_queue_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace mq::storage {
namespace {

using model::ChangeType;
using model::PendingChange;
using model::PendingChangeStatus;
using namespace std::chrono_literals;

using testing::kProject;
// Already in normalised form, so it can be compared directly with the relative_path that comes
// back.
constexpr std::string_view kPath = "AGENTS.md";
// Hashes are 64 characters long because a malformed one is refused on insert, as
// RefusedEntryIsNotWritten shows with "abc". Each uses its own letter, so the hash found in an
// entry tells which input it came from.
const std::string kOld(64, 'e');       // hash held by the existing entry
const std::string kNew(64, 'a');       // hash of the incoming change
const std::string kBaseline(64, 'b');  // last synchronised content
// Stands for a missing hash or a missing baseline. Having the optional type already, it fits both
// the case table and the direct calls.
const std::optional<std::string> kNone;

// Gives each test its own database, since the test framework builds a new fixture object per test;
// no entry carries over from one test to the next.
class PendingQueueTest : public ::testing::Test {
 protected:
  // The project has to be there before a test files entries under it.
  void SetUp() override { fixture_.add_project(kProject); }

  // Goes through plain insert, which does not coalesce, so a test can set up states that
  // enqueue_coalesced would merge away, such as two pending entries for one path. The returned
  // copy carries the generated id, which tests use to recognise the row later.
  PendingChange insert_entry(ChangeType type, std::optional<std::string> hash,
                             PendingChangeStatus status = PendingChangeStatus::Pending, std::string_view path = kPath) {
    auto change = PendingChange::create(kProject, path, type, std::move(hash)).value();
    // create takes no status, so it is set on the object before the insert.
    change.status = status;
    EXPECT_OK(PendingQueueRepository::insert(db_, change));
    return change;
  }

  // Must stay declared above db_: members are initialised in declaration order, and db_ is bound
  // to what fixture_ returns.
  testing::TestDatabase fixture_;
  Database& db_ = fixture_.db();
};

// The entry that should be pending after the call. An empty hash here means an entry stored
// without a hash, which differs from CoalesceCase::expected being empty, meaning no entry at all.
struct Expected {
  ChangeType type;
  std::optional<std::string> hash;
};

// One case per row of the coalescing table (create and modify incoming both tried where the
// table treats them alike).
struct CoalesceCase {
  // Shown in the failure trace. In these names H is the incoming hash (new_hash) and B is the
  // baseline.
  const char* row;
  // Empty means the queue starts without an entry; otherwise one pending entry of this type is
  // planted, holding kOld.
  std::optional<ChangeType> existing;
  ChangeType incoming;
  std::optional<std::string> new_hash;
  std::optional<std::string> baseline;
  std::optional<Expected> expected;  // none: no pending entry afterwards
};

// Runs each row against an emptied queue and checks the returned entry, the stored one and the
// pending count together, so a right answer that was not written, or a write that was not
// reported, fails as well.
TEST_F(PendingQueueTest, CoalescingTable) {
  using enum ChangeType;
  // H = B means the file is back at its synchronised content, which cancels a waiting modify or
  // delete but not a waiting create: that one is only rehashed. After a waiting delete the
  // baseline, not the incoming type, picks the result: delete + modify with kNew gives modify when
  // B is kBaseline, but create when B is absent, as there is nothing synchronised to modify.
  const CoalesceCase cases[] = {
      {"none + modify, H = B: nothing", std::nullopt, Modify, kBaseline, kBaseline, std::nullopt},
      {"none + create, H = B: nothing", std::nullopt, Create, kBaseline, kBaseline, std::nullopt},
      {"none + create: insert create", std::nullopt, Create, kNew, kNone, Expected{Create, kNew}},
      {"none + modify: insert modify", std::nullopt, Modify, kNew, kBaseline, Expected{Modify, kNew}},
      {"none + modify, no hashes: insert", std::nullopt, Modify, kNone, kNone, Expected{Modify, kNone}},
      {"none + delete: insert delete", std::nullopt, Delete, kNone, kBaseline, Expected{Delete, kNone}},
      {"none + delete, H = B: still inserted", std::nullopt, Delete, kBaseline, kBaseline, Expected{Delete, kBaseline}},
      {"create + modify: rehash", Create, Modify, kNew, kBaseline, Expected{Create, kNew}},
      {"create + create, H = B: rehash", Create, Create, kBaseline, kBaseline, Expected{Create, kBaseline}},
      {"create + delete, B present: retype delete", Create, Delete, kNone, kBaseline, Expected{Delete, kNone}},
      {"create + delete, B absent: drop", Create, Delete, kNone, kNone, std::nullopt},
      {"modify + modify, H = B: drop", Modify, Modify, kBaseline, kBaseline, std::nullopt},
      {"modify + create, H = B: drop", Modify, Create, kBaseline, kBaseline, std::nullopt},
      {"modify + modify: retype modify", Modify, Modify, kNew, kBaseline, Expected{Modify, kNew}},
      {"modify + create: retype modify", Modify, Create, kNew, kNone, Expected{Modify, kNew}},
      {"modify + delete: retype delete", Modify, Delete, kNone, kBaseline, Expected{Delete, kNone}},
      {"delete + delete: unchanged", Delete, Delete, kNone, kBaseline, Expected{Delete, kOld}},
      {"delete + create, H = B: drop", Delete, Create, kBaseline, kBaseline, std::nullopt},
      {"delete + modify, B present, H differs: modify", Delete, Modify, kNew, kBaseline, Expected{Modify, kNew}},
      {"delete + modify, B present, H absent: modify", Delete, Modify, kNone, kBaseline, Expected{Modify, kNone}},
      {"delete + create, B absent: create", Delete, Create, kNew, kNone, Expected{Create, kNew}},
      {"delete + modify, B absent: create", Delete, Modify, kNew, kNone, Expected{Create, kNew}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // The cases share one database, so an entry left by the previous row would turn a "none" case
    // into a merge.
    fixture_.exec("DELETE FROM pending_changes");
    std::optional<PendingChange> existing;
    if (c.existing) {
      existing = insert_entry(*c.existing, kOld);
      // The copy in memory gets the same count and time as the row below, so the delete + delete
      // case can compare whole entries. Values other than a new entry's show whether a merge kept
      // or reset them.
      existing->retry_count = 3;
      existing->detected_at = util::parse_rfc3339("2020-01-01T00:00:00Z").value();
      fixture_.exec("UPDATE pending_changes SET retry_count = 3, detected_at = '2020-01-01T00:00:00+00:00'");
    }
    // Taken before the call, so a detected_at at or after it can only have been set by the call,
    // not kept from 2020.
    const auto before = util::now_utc();

    auto result =
        ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, c.incoming, c.new_hash, c.baseline));
    // The return value must mirror the table: the entry as stored, or empty when none is pending.
    auto stored = ASSERT_OK(PendingQueueRepository::find_pending(db_, kProject, kPath));
    EXPECT_EQ(result, stored);
    EXPECT_EQ(ASSERT_OK(PendingQueueRepository::count_pending(db_, std::string(kProject))), stored ? 1 : 0);
    if (!c.expected) {
      EXPECT_EQ(result, std::nullopt);
      continue;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->change_type, c.expected->type);
    EXPECT_EQ(result->content_hash, c.expected->hash);
    EXPECT_EQ(result->status, PendingChangeStatus::Pending);
    EXPECT_EQ(result->relative_path, kPath);
    if (!existing) {
      // A fresh entry starts with no retries and the current time.
      EXPECT_EQ(result->retry_count, 0u);
      EXPECT_GE(result->detected_at, before);
    } else if (c.existing == Delete && c.incoming == Delete) {
      // A repeated delete changes nothing: the incoming hash is absent, yet kOld stays, and so do
      // the id, the count and the 2020 time.
      EXPECT_EQ(*result, *existing);
      EXPECT_EQ(fixture_.query_text("SELECT detected_at FROM pending_changes"), "2020-01-01T00:00:00+00:00");
    } else {
      // Other merges rewrite the entry in place: the id and the 3 retries survive, while
      // detected_at moves up to the time of the new change.
      EXPECT_EQ(result->id, existing->id);
      EXPECT_EQ(result->retry_count, 3u);
      EXPECT_GE(result->detected_at, before);
    }
  }
}

// Follows one entry through three edits: kNew inserts it, second rehashes it, and kBaseline
// removes it, since nothing is left to synchronise.
TEST_F(PendingQueueTest, EditingThenRestoringTheBaselineLeavesNoEntry) {
  const std::string second(64, 'c');
  ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, ChangeType::Modify, kNew, kBaseline));
  ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, ChangeType::Modify, second, kBaseline));
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, ChangeType::Modify, kBaseline,
                                                                kBaseline)),
            std::nullopt);
  EXPECT_EQ(ASSERT_OK(db_.count_pending_queue()), 0);
}

// The watcher and the commands may name one file in different written forms; each must
// coalesce with the entry stored under the normalised path.
TEST_F(PendingQueueTest, EveryWrittenFormOfAPathCoalescesWithItsEntry) {
  const std::string second(64, 'c');
  // A leading "./", a trailing slash, a percent-encoded letter (%41 is "A") and a leading space
  // must all resolve to AGENTS.md. Without that, the second call would add another entry and the
  // count would be 2.
  for (const std::string_view form : {"./AGENTS.md", "AGENTS.md/", "%41GENTS.md", " AGENTS.md"}) {
    SCOPED_TRACE(form);
    ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, ChangeType::Modify, kNew, kBaseline));
    const auto coalesced = ASSERT_OK(
        PendingQueueRepository::enqueue_coalesced(db_, kProject, form, ChangeType::Modify, second, kBaseline));
    ASSERT_TRUE(coalesced.has_value());
    EXPECT_EQ(coalesced->relative_path, kPath);
    EXPECT_EQ(coalesced->content_hash, second);
    EXPECT_EQ(ASSERT_OK(db_.count_pending_queue()), 1);
    // Back to the baseline through yet another form: the one entry goes.
    EXPECT_EQ(ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, form, ChangeType::Modify, kBaseline,
                                                                  kBaseline)),
              std::nullopt);
    EXPECT_EQ(ASSERT_OK(db_.count_pending_queue()), 0);
  }
}

// Only a pending entry takes part in coalescing. The modify at the baseline finds none, so it adds
// nothing and leaves both others in place; the delete is then inserted as a third entry rather
// than merged into either.
TEST_F(PendingQueueTest, EntriesThatAreNotPendingAreLeftAlone) {
  insert_entry(ChangeType::Modify, kOld, PendingChangeStatus::Processing);
  insert_entry(ChangeType::Modify, kOld, PendingChangeStatus::Failed);
  auto added = ASSERT_OK(
      PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, ChangeType::Modify, kBaseline, kBaseline));
  EXPECT_EQ(added, std::nullopt);
  added = ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, ChangeType::Delete, kNone, kNone));
  ASSERT_TRUE(added.has_value());
  // Listing a project includes entries of any status used here, hence 3, while count_pending sees
  // only the new delete.
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::list_for_project(db_, kProject)).size(), 3u);
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::count_pending(db_, std::nullopt)), 1);
}

// Nothing stops two pending entries from sharing a path when they arrive through insert. A merge
// then rewrites exactly one and leaves the other with kOld.
TEST_F(PendingQueueTest, WithTwoPendingEntriesOnlyTheFirstFoundIsCoalesced) {
  const auto first = insert_entry(ChangeType::Modify, kOld);
  const auto second = insert_entry(ChangeType::Modify, kOld);
  auto result =
      ASSERT_OK(PendingQueueRepository::enqueue_coalesced(db_, kProject, kPath, ChangeType::Modify, kNew, kBaseline));
  ASSERT_TRUE(result.has_value());
  const auto entries = ASSERT_OK(PendingQueueRepository::list_for_project(db_, kProject));
  ASSERT_EQ(entries.size(), 2u);
  int rewritten = 0;
  for (const auto& entry : entries) rewritten += entry.content_hash == kNew ? 1 : 0;
  EXPECT_EQ(rewritten, 1);
  // Which of the two is picked is left open, so the test accepts either id.
  EXPECT_TRUE(result->id == first.id || result->id == second.id);
}

// Times one second apart give the 105 entries a definite order: f0.md is the oldest and failed,
// f1.md to f104.md are pending.
TEST_F(PendingQueueTest, ListingsAndTheirOrder) {
  fixture_.add_project("22222222-2222-4222-8222-222222222222");
  for (int i = 0; i < 105; ++i) {
    auto change = PendingChange::create(kProject, fmt::format("f{}.md", i), ChangeType::Modify, kNone).value();
    change.detected_at = util::parse_rfc3339("2026-01-01T00:00:00Z").value() + std::chrono::seconds(i);
    if (i == 0) change.status = PendingChangeStatus::Failed;
    ASSERT_OK(PendingQueueRepository::insert(db_, change));
  }
  // Keeps the time create gave it instead of a fixed one, and is expected to come out as the
  // newest entry.
  auto other = PendingChange::create("22222222-2222-4222-8222-222222222222", "x.md", ChangeType::Create, kNone).value();
  ASSERT_OK(PendingQueueRepository::insert(db_, other));

  // Without a limit the list stops at 100 of the 106 entries, newest first. A limit of 0 is taken
  // literally and gives an empty list, not the default.
  const auto recent = ASSERT_OK(PendingQueueRepository::list_recent(db_, std::nullopt));
  ASSERT_EQ(recent.size(), 100u);
  EXPECT_EQ(recent[0].id, other.id);
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::list_recent(db_, 0u)).size(), 0u);

  // Pending entries come oldest first, the reverse of list_recent, so work is offered in the order
  // it was detected.
  const auto pending = ASSERT_OK(PendingQueueRepository::list_pending(db_, std::string(kProject), 2));
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].relative_path, "f1.md");  // f0 failed: not pending
  // Without a project both are covered: 104 pending entries of the first plus one of the other
  // make 105.
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::list_pending(db_, std::nullopt, 1000)).size(), 105u);
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::count_pending(db_, std::string(kProject))), 104);
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::list_for_project(db_, kProject)).front().relative_path, "f0.md");
}

TEST_F(PendingQueueTest, RetriesAndDeletes) {
  const auto a = insert_entry(ChangeType::Modify, kOld);
  insert_entry(ChangeType::Modify, kOld, PendingChangeStatus::Failed, "B.md");
  // The count goes up for failed entries as well as pending ones, so both rows are reported.
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::increment_retry_count(db_, kProject)), 2);
  for (const auto& entry : ASSERT_OK(PendingQueueRepository::list_for_project(db_, kProject))) {
    EXPECT_EQ(entry.retry_count, 1u);
  }
  // The result tells whether a row was deleted; removing the same entry again is an ordinary
  // false, not an error.
  EXPECT_TRUE(ASSERT_OK(PendingQueueRepository::remove(db_, a.id)));
  EXPECT_FALSE(ASSERT_OK(PendingQueueRepository::remove(db_, a.id)));
  EXPECT_TRUE(ASSERT_OK(PendingQueueRepository::remove_for_path(db_, kProject, "B.md")));
  EXPECT_FALSE(ASSERT_OK(PendingQueueRepository::remove_for_path(db_, kProject, "B.md")));
  insert_entry(ChangeType::Modify, kOld);
  EXPECT_EQ(ASSERT_OK(PendingQueueRepository::remove_for_project(db_, kProject)), 1);
}

// Unknown words fall back to modify and pending, and letter case is ignored, so one odd row does
// not make the whole queue unreadable. Numbers get no such leniency.
TEST_F(PendingQueueTest, StoredWordsAreReadLeniently) {
  insert_entry(ChangeType::Modify, kOld);
  const struct {
    std::string_view column, stored;
    ChangeType type;
    PendingChangeStatus status;
  } cases[] = {
      {"change_type", "rename", ChangeType::Modify, PendingChangeStatus::Pending},
      {"change_type", "DELETE", ChangeType::Delete, PendingChangeStatus::Pending},
      {"status", "done", ChangeType::Modify, PendingChangeStatus::Pending},
      {"status", "Failed", ChangeType::Modify, PendingChangeStatus::Failed},
  };
  for (const auto& c : cases) {
    // Both columns are reset first, so each case differs from a plain row in one column only.
    fixture_.exec("UPDATE pending_changes SET change_type = 'modify', status = 'pending'");
    fixture_.exec(fmt::format("UPDATE pending_changes SET {} = '{}'", c.column, c.stored));
    const auto entries = ASSERT_OK(PendingQueueRepository::list_for_project(db_, kProject));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].change_type, c.type) << c.stored;
    EXPECT_EQ(entries[0].status, c.status) << c.stored;
  }
  // The retry count must fit 32 unsigned bits. Both -1 and 4294967296, which is 2^32 and one past
  // the largest value, fail the read instead of wrapping to another count.
  fixture_.exec("UPDATE pending_changes SET retry_count = -1");
  EXPECT_ERROR_CODE(PendingQueueRepository::list_for_project(db_, kProject), ErrorCode::DatabaseError);
  fixture_.exec("UPDATE pending_changes SET retry_count = 4294967296");
  EXPECT_ERROR_CODE(PendingQueueRepository::list_for_project(db_, kProject), ErrorCode::DatabaseError);
}

TEST_F(PendingQueueTest, RefusedEntryIsNotWritten) {
  auto change = PendingChange::create(kProject, kPath, ChangeType::Modify, kNone).value();
  // Set after create, so it is insert itself that has to refuse the malformed hash.
  change.content_hash = "abc";
  EXPECT_ERROR_CODE(PendingQueueRepository::insert(db_, change), ErrorCode::ValidationError);
  // A path that climbs out of the project is refused with its own error code before anything
  // reaches the queue.
  EXPECT_ERROR_CODE(
      PendingQueueRepository::enqueue_coalesced(db_, kProject, "../escape.md", ChangeType::Modify, kNew, kNone),
      ErrorCode::SecurityViolation);
  EXPECT_EQ(ASSERT_OK(db_.count_pending_queue()), 0);
}

}  // namespace
}  // namespace mq::storage
