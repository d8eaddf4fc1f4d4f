/*
 * Feeds small JSON texts and hand-built plans to the conflict and sync-plan code and compares the
 * results exactly. The reader tests parse a literal, pass it to `from_command_arg` or
 * `read_sync_planner_options`, and check either the value or the full error text, so a reworded
 * message fails here. The summary test fills a plan's lists with default entries, since it
 * compares counts and flags alone. The tests share no state and can run in any order.
 */
#include "core/model/conflict.h"
#include "core/model/sync_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mq::model {
namespace {

using json::Json;

TEST(ConflictResolutionChoiceTest, ReadsEachVariantByItsTag) {
  using Kind = ConflictResolutionChoice::Kind;
  // The extra key `x` must be ignored rather than refused.
  const auto local = ConflictResolutionChoice::from_command_arg(Json::parse(R"({"type":"keep_local","x":1})"));
  // GoogleTest evaluates the streamed `error()` only when the assertion fails, so it is not called
  // on a result that holds a value.
  ASSERT_TRUE(local.has_value()) << local.error();
  EXPECT_EQ(local->kind, Kind::KeepLocal);
  EXPECT_EQ(local->resolution_message(), "Resolved by keeping local version");

  // The tag comes after the content here, so the reader cannot depend on `type` being the first
  // key.
  const auto merge =
      ConflictResolutionChoice::from_command_arg(Json::parse(R"({"merged_content":"a\nb","type":"merge"})"));
  ASSERT_TRUE(merge.has_value()) << merge.error();
  EXPECT_EQ(merge->kind, Kind::Merge);
  // Inside the raw string `\n` is a JSON escape; the parser turns it into one newline, which is
  // what this ordinary literal holds.
  EXPECT_EQ(merge->merged_content, "a\nb");
  EXPECT_EQ(merge->name(), "merge");
  EXPECT_EQ(merge->resolution_message(), "Resolved by writing merged content");
}

// A merge says which local text it was built from: a hash, null for no file, or nothing at all
// from a caller that does not send it. The three must stay apart.
TEST(ConflictResolutionChoiceTest, ReadsTheLocalHashAMergeWasBuiltFrom) {
  struct Row {
    const char* input;
    // The outer optional tells whether the key was sent, the inner one whether it held a hash. A
    // JSON null gives a filled outer with an empty inner, which compares unequal to
    // `std::nullopt`, so folding the two levels together would break the second or third row.
    std::optional<std::optional<std::string>> shown;
  };
  const Row rows[] = {
      {R"({"type":"merge","merged_content":"m","local_hash":"sha256:ab"})", std::optional<std::string>("sha256:ab")},
      {R"({"type":"merge","merged_content":"m","local_hash":null})", std::optional<std::string>()},
      {R"({"type":"merge","merged_content":"m"})", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto read = ConflictResolutionChoice::from_command_arg(Json::parse(row.input));
    ASSERT_TRUE(read.has_value()) << row.input << ": " << read.error();
    EXPECT_EQ(read->merged_content, "m") << row.input;
    EXPECT_EQ(read->shown_local_hash, row.shown) << row.input;
  }
}

TEST(ConflictResolutionChoiceTest, RefusesBadChoicesWithTheReadersTexts) {
  struct Row {
    const char* input;
    const char* error;
  };
  // Tags match by exact spelling, so `KeepLocal` is refused although it is the enumerator's name.
  // A bare string is refused too, even when it spells a valid tag: the choice must be an object.
  const Row rows[] = {
      {R"({"type":"merge"})", "missing field `merged_content`"},
      {R"({"type":"merge","merged_content":3})", "invalid type: integer `3`, expected a string"},
      {R"({"type":"merge","merged_content":"m","local_hash":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"KeepLocal"})", "unknown variant `KeepLocal`, expected one of `keep_local`, `keep_remote`, `merge`"},
      {R"({"merged_content":"x"})", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("keep_local")",
       "invalid type: string \"keep_local\", expected internally tagged enum ConflictResolutionChoice"},
  };
  // An ASSERT failure leaves the whole test, so later rows do not run; the streamed input names
  // the row that failed.
  for (const auto& row : rows) {
    const auto read = ConflictResolutionChoice::from_command_arg(Json::parse(row.input));
    ASSERT_FALSE(read.has_value()) << row.input;
    EXPECT_EQ(read.error(), row.error) << row.input;
  }
}

TEST(SyncPlannerOptionsTest, ReadsAndRefusesWithTheReadersTexts) {
  const auto read =
      read_sync_planner_options(Json::parse(R"({"maxAutoDeleteCount":3,"allowBulkDeletions":true,"x":0})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (SyncPlannerOptions{3, true}));

  struct Row {
    const char* input;
    const char* error;
  };
  // Both keys are required. A negative integer is reported as a bad value and a fraction as a bad
  // type, so the two number rows expect different wording.
  const Row rows[] = {
      {R"({"maxAutoDeleteCount":3})", "missing field `allowBulkDeletions`"},
      {R"({"allowBulkDeletions":false})", "missing field `maxAutoDeleteCount`"},
      {R"({"maxAutoDeleteCount":-1,"allowBulkDeletions":false})", "invalid value: integer `-1`, expected u64"},
      {R"({"maxAutoDeleteCount":2.5,"allowBulkDeletions":false})", "invalid type: floating point `2.5`, expected u64"},
      {R"([])", "invalid type: sequence, expected struct SyncPlannerOptions"},
  };
  for (const auto& row : rows) {
    const auto bad = read_sync_planner_options(Json::parse(row.input));
    ASSERT_FALSE(bad.has_value()) << row.input;
    EXPECT_EQ(bad.error(), row.error) << row.input;
  }
}

TEST(SyncPlanSummaryTest, CountsActionsAndAppliesTheDeletionThreshold) {
  SyncPlan plan;
  plan.uploads.resize(2);
  plan.downloads.resize(1);
  plan.remote_deletions.resize(2);
  plan.local_deletions.resize(1);
  plan.advance_base.resize(1);
  plan.unchanged_count = 7;

  // Total is 2 + 1 + 2 + 1 + 1 = 7, with base advances counted and the 7 unchanged files left out.
  // Deletions on both sides add up: 2 + 1 = 3 is over the limit of 2. The plan still counts as
  // clean, because that flag follows conflicts, not deletions.
  const auto over = summarize_plan(plan, {.max_auto_delete_count = 2, .allow_bulk_deletions = false});
  EXPECT_EQ(over.total_actions, 7u);
  EXPECT_EQ(over.unchanged_count, 7u);
  EXPECT_TRUE(over.deletion_threshold_exceeded);
  EXPECT_TRUE(over.requires_confirmation);
  EXPECT_TRUE(over.is_clean);

  const auto allowed = summarize_plan(plan, {.max_auto_delete_count = 2, .allow_bulk_deletions = true});
  EXPECT_FALSE(allowed.deletion_threshold_exceeded);
  EXPECT_FALSE(allowed.requires_confirmation);

  // Three deletions against a limit of 3 pass: the threshold is exceeded only above the limit.
  const auto at_limit = summarize_plan(plan, {.max_auto_delete_count = 3, .allow_bulk_deletions = false});
  EXPECT_FALSE(at_limit.deletion_threshold_exceeded);

  // Added after the earlier summaries, which need a plan without conflicts. The limit of 10 keeps
  // deletions out of play, so the conflict alone asks for confirmation, and it is counted apart
  // from the 7 actions.
  plan.conflicts.resize(1);
  const auto conflicted = summarize_plan(plan, {.max_auto_delete_count = 10, .allow_bulk_deletions = false});
  EXPECT_EQ(conflicted.total_actions, 7u);
  EXPECT_EQ(conflicted.conflict_count, 1u);
  EXPECT_FALSE(conflicted.is_clean);
  EXPECT_TRUE(conflicted.requires_confirmation);
}

TEST(ConflictMessagesTest, EachKindHasItsPlannerSentence) {
  EXPECT_EQ(conflict_message(ConflictKind::LocalDeletedRemoteModified),
            "File was deleted locally while modified remotely");
  EXPECT_EQ(conflict_message(ConflictKind::DivergentCreations),
            "Both copies exist and differ; there is no common version yet");
}

}  // namespace
}  // namespace mq::model
