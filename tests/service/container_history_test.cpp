/*
 * Checks the container's history operations: listing and clearing pending changes, sync activities
 * and reconciliation decisions. The fixture registers two projects, and its helpers insert rows
 * through the repositories, with fixed times where order matters; the tests then list or clear
 * them through the container. Rows of the second project show whether a filter by project holds.
 * The last test poisons the database lock and expects the same error from every operation it
 * calls.
 */
#include "core/service/core_service_container.h"

#include "core/model/reconciliation.h"
#include "core/model/sync_activity.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/storage/repository/sync_activity_repository.h"
#include "support/container_fixture.h"
#include "support/result_assertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace mq::service {
namespace {

using namespace std::chrono_literals;
using model::PendingChangeStatus;

// Base of all the fixed times; tests add whole seconds to it, so no order depends on the clock.
const util::Timestamp kEpoch = util::parse_rfc3339("2026-04-01T00:00:00Z").value();

// Two projects and rows whose times are a second apart, so every order is unambiguous.
class ContainerHistory : public ::testing::Test {
 protected:
  ContainerHistory() {
    alpha_ = fixture_.add_project({.local_path = "/p/alpha"});
    beta_ = fixture_.add_project({.local_path = "/p/beta"});
  }

  CoreServiceContainer& container() { return fixture_.container(); }

  // The paths of the rows, in the order listed.
  template <typename Rows>
  static std::vector<std::string> paths(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.relative_path);
    return out;
  }

  void add_activity(const std::string& project_id, std::string summary) {
    // The created activity gets its time replaced below, since rows made in quick succession could
    // otherwise be too close to order.
    auto activity =
        ASSERT_OK(model::SyncActivity::create(project_id, model::SyncActivityStatus::Success, summary, std::nullopt));
    // The counter is raised before use, so the first activity lies one second after kEpoch. It is
    // shared by both projects, so a row added later is newer whichever project it belongs to.
    activity.created_at = kEpoch + std::chrono::seconds(++activities_);
    ASSERT_OK(container().with_database(
        [&](storage::Database& db) { return storage::SyncActivityRepository::insert(db, activity); }));
  }

  // The path is the only thing that sets one decision of a project apart here; the kind is the
  // same for all and the optional details stay empty.
  void add_decision(const std::string& project_id, std::string_view path) {
    auto decision = ASSERT_OK(model::ReconciliationDecision::create(
        project_id, path, model::ReconciliationDecisionType::KeepLocalOnly, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt));
    ASSERT_OK(container().with_database(
        [&](storage::Database& db) { return storage::ReconciliationDecisionRepository::upsert(db, decision); }));
  }

  testing::ContainerFixture fixture_;
  std::string alpha_;
  std::string beta_;
  int activities_ = 0;
};

TEST_F(ContainerHistory, PendingChangesOfAllProjectsAreTheNewestHundred) {
  // Even numbers go to alpha and odd ones to beta, so the newest-first list has to mix both
  // projects. Of the files 0 to 104, the newest hundred are 104 down to 5, and the oldest five
  // fall off.
  for (int i = 0; i < 105; ++i) {
    fixture_.add_pending(i % 2 == 0 ? alpha_ : beta_, "file-" + std::to_string(i) + ".md", PendingChangeStatus::Pending,
                         kEpoch + std::chrono::seconds(i));
  }
  const auto all = ASSERT_OK(container().list_pending_changes(std::nullopt, std::nullopt));
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front().relative_path, "file-104.md");
  EXPECT_EQ(all.back().relative_path, "file-5.md");
  // Without a limit, both ways of asking for all projects must give the same rows in the same
  // order.
  EXPECT_EQ(paths(ASSERT_OK(container().list_all_pending_changes(std::nullopt))), paths(all));
  EXPECT_EQ(paths(ASSERT_OK(container().list_all_pending_changes(2))),
            (std::vector<std::string>{"file-104.md", "file-103.md"}));
}

TEST_F(ContainerHistory, PendingChangesOfOneProjectComeOldestFirstWhateverTheirStatus) {
  // The rows go in as c, a, b but their times run a, b, c, so insertion order would not pass. Each
  // has a different status, which must not filter any of them out.
  fixture_.add_pending(alpha_, "c.md", PendingChangeStatus::Failed, kEpoch + 3s);
  fixture_.add_pending(alpha_, "a.md", PendingChangeStatus::Pending, kEpoch + 1s);
  fixture_.add_pending(alpha_, "b.md", PendingChangeStatus::Processing, kEpoch + 2s);
  // Older than all of alpha's rows, so it would come first if the project filter let it through.
  fixture_.add_pending(beta_, "other.md", PendingChangeStatus::Pending, kEpoch);

  EXPECT_EQ(paths(ASSERT_OK(container().list_pending_changes(alpha_, std::nullopt))),
            (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  // The limit keeps the two oldest rows, where the list of all projects keeps the newest.
  EXPECT_EQ(paths(ASSERT_OK(container().list_pending_changes(alpha_, 2))), (std::vector<std::string>{"a.md", "b.md"}));
  // An unknown project gives an empty list, not an error.
  EXPECT_TRUE(ASSERT_OK(container().list_pending_changes(std::string("no-such-project"), std::nullopt)).empty());
}

TEST_F(ContainerHistory, ClearingAPendingChangeMatchesItsIdExactly) {
  fixture_.add_pending(alpha_, "AGENTS.md");
  const auto row = ASSERT_OK(container().list_pending_changes(alpha_, std::nullopt)).at(0);
  std::string upper = row.id;
  // The parameter is an unsigned char because toupper is undefined for negative values.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  // The same id in capitals must match nothing. This and the malformed id are tried while the row
  // still exists, so a false result is not merely due to an empty table.
  EXPECT_FALSE(ASSERT_OK(container().clear_pending_change(upper)));
  EXPECT_FALSE(ASSERT_OK(container().clear_pending_change("not-an-id")));
  EXPECT_TRUE(ASSERT_OK(container().clear_pending_change(row.id)));
  // Clearing the same row again succeeds with false, so a repeated request is harmless.
  EXPECT_FALSE(ASSERT_OK(container().clear_pending_change(row.id)));
  EXPECT_TRUE(ASSERT_OK(container().list_pending_changes(alpha_, std::nullopt)).empty());
}

TEST_F(ContainerHistory, ActivitiesAreTheNewestFiftyAndClearCountsWhatWent) {
  // With 56 rows in all, both the mixed list and alpha's own are cut at 50. Alpha's runs from 52
  // down to 3; the beta rows are added last and so lead the mixed list.
  for (int i = 0; i < 53; ++i) add_activity(alpha_, "alpha " + std::to_string(i));
  for (int i = 0; i < 3; ++i) add_activity(beta_, "beta " + std::to_string(i));

  const auto recent = ASSERT_OK(container().list_sync_activities(std::nullopt, std::nullopt));
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front().summary, "beta 2");
  const auto of_alpha = ASSERT_OK(container().list_sync_activities(alpha_, std::nullopt));
  ASSERT_EQ(of_alpha.size(), 50u);
  EXPECT_EQ(of_alpha.front().summary, "alpha 52");
  EXPECT_EQ(of_alpha.back().summary, "alpha 3");
  const auto two = ASSERT_OK(container().list_sync_activities(beta_, 2));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].summary, "beta 1");

  EXPECT_EQ(ASSERT_OK(container().clear_sync_activities(beta_)), 3u);
  EXPECT_EQ(ASSERT_OK(container().clear_sync_activities(beta_)), 0u);
  // Clearing is not bound by the listing limit: all 53 remaining rows go, not just the 50 that a
  // list would show.
  EXPECT_EQ(ASSERT_OK(container().clear_sync_activities(std::nullopt)), 53u);
  EXPECT_TRUE(ASSERT_OK(container().list_sync_activities(std::nullopt, std::nullopt)).empty());
}

TEST_F(ContainerHistory, RevokingADecisionNormalisesThePathFirst) {
  add_decision(alpha_, "docs/AGENTS.md");
  add_decision(alpha_, "CLAUDE.md");
  add_decision(beta_, "docs/AGENTS.md");
  EXPECT_EQ(paths(ASSERT_OK(container().list_reconciliation_decisions(alpha_))),
            (std::vector<std::string>{"CLAUDE.md", "docs/AGENTS.md"}));

  EXPECT_ERROR_CODE(container().revoke_reconciliation_decision(alpha_, ".."), ErrorCode::SecurityViolation);
  // Resolved, this path would name the existing CLAUDE.md decision. It is refused instead, and the
  // count below confirms that neither call removed anything.
  EXPECT_ERROR_CODE(container().revoke_reconciliation_decision(alpha_, "docs/../CLAUDE.md"),
                    ErrorCode::SecurityViolation);
  EXPECT_EQ(ASSERT_OK(container().list_reconciliation_decisions(alpha_)).size(), 2u);

  // The "." segment is dropped before the lookup, so this finds the row stored as docs/AGENTS.md.
  // The plain spelling then returns false because that row is already gone.
  EXPECT_TRUE(ASSERT_OK(container().revoke_reconciliation_decision(alpha_, "docs/./AGENTS.md")));
  EXPECT_FALSE(ASSERT_OK(container().revoke_reconciliation_decision(alpha_, "docs/AGENTS.md")));
  EXPECT_EQ(paths(ASSERT_OK(container().list_reconciliation_decisions(alpha_))),
            (std::vector<std::string>{"CLAUDE.md"}));
  EXPECT_EQ(ASSERT_OK(container().list_reconciliation_decisions(beta_)).size(), 1u);  // another project's stays

  // Only CLAUDE.md is left of alpha's two decisions, hence 1. Beta's decision for the same path as
  // the revoked one has to survive both the revoke and the clear.
  EXPECT_EQ(ASSERT_OK(container().clear_reconciliation_decisions(alpha_)), 1u);
  EXPECT_EQ(ASSERT_OK(container().clear_reconciliation_decisions(alpha_)), 0u);
  EXPECT_EQ(ASSERT_OK(container().list_reconciliation_decisions(beta_)).size(), 1u);
}

TEST_F(ContainerHistory, PoisonedDatabaseLockRefusesEveryHistoryOperation) {
  fixture_.poison_database_lock();
  // Generic because the operations return different result types. A fatal failure inside the
  // lambda leaves only the lambda, so the remaining operations are still checked.
  const auto refused = [](const auto& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), database_lock_error());
  };
  refused(container().list_pending_changes(std::nullopt, std::nullopt));
  refused(container().clear_pending_change("id"));
  refused(container().list_sync_activities(std::nullopt, std::nullopt));
  refused(container().clear_sync_activities(std::nullopt));
  refused(container().list_reconciliation_decisions(alpha_));
  // The path is a valid one, so the refusal cannot come from the path check that the previous test
  // covers.
  refused(container().revoke_reconciliation_decision(alpha_, "AGENTS.md"));
  refused(container().clear_reconciliation_decisions(alpha_));
  refused(container().get_watcher_health());
  refused(container().flush_watcher_events());
  refused(container().evaluate_file_change(alpha_, "AGENTS.md"));
}

}  // namespace
}  // namespace mq::service
