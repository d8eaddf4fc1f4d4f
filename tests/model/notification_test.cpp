#include "core/model/notification.h"

#include <gtest/gtest.h>

#include <string>

namespace mq::model {
namespace {

const std::string kPersonalToken = "ghp_" + std::string("aB3dE5gH7jK9mN1pQ3sT5vW7yZ9bC1dE3fG5");  // 36 after the prefix

TEST(SyncConflictNoticeTest, NamesTheFirstFileAndCountsTheOthers) {
  const struct {
    std::string path;
    std::uint64_t count;
    std::string body;
  } cases[] = {
      {"AGENTS.md", 1, "Conflict detected in 'AGENTS.md'. Manual resolution required."},
      {"AGENTS.md", 0, "Conflict detected in 'AGENTS.md'. Manual resolution required."},
      {".cursor/rules/a.mdc", 3,
       "Conflict detected in '.cursor/rules/a.mdc' and 2 other file(s). Manual resolution required."},
  };
  for (const auto& c : cases) {
    const auto notice = Notification::sync_conflict("p-1", "app", c.path, c.count);
    EXPECT_EQ(notice.title, "Sync Conflict: app");
    EXPECT_EQ(notice.body, c.body);
    EXPECT_EQ(notice.project_id, "p-1");
    EXPECT_EQ(notice.project_name, "app");
    EXPECT_EQ(notice.kind, 0);
    EXPECT_EQ(notice.severity, 2);
  }
}

TEST(SyncConflictNoticeTest, EveryNoticeGetsAFreshIdAndTime) {
  const auto before = util::now_utc();
  const auto first = Notification::sync_conflict("p-1", "app", "a.md", 1);
  const auto second = Notification::sync_conflict("p-1", "app", "a.md", 1);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.id[14], '4');
  EXPECT_GE(first.created_at, before);
  EXPECT_LE(first.created_at, second.created_at);
}

TEST(NotificationTest, RedactsTheBodyButNeverTheTitle) {
  const auto notice = Notification::create(7, "Token " + kPersonalToken, "failed with " + kPersonalToken, std::nullopt,
                                           std::nullopt, 1);
  EXPECT_EQ(notice.title, "Token " + kPersonalToken);
  EXPECT_EQ(notice.body, "failed with [REDACTED]");
  EXPECT_EQ(notice.project_id, std::nullopt);
  EXPECT_EQ(notice.kind, 7);
  EXPECT_EQ(notice.severity, 1);
}

TEST(SanitizeErrorTextTest, MasksTokenShapes) {
  const std::string oauth = "gho_" + std::string("Zx9_Yw8Vu7Ts6");
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Upload FAILED: Quota Exceeded", "Upload FAILED: Quota Exceeded"},
      {"push rejected: " + kPersonalToken + " is revoked", "push rejected: [REDACTED] is revoked"},
      {"short ghp_123456789 stays", "short ghp_123456789 stays"},
      {"Authorization: Bearer abcdefghij0123456789", "Authorization: [REDACTED]"},
      {"header BEARER abc.def_ghi-jkl end", "header [REDACTED] end"},
      {"Bearer  abcdefghij0123456789", "Bearer  abcdefghij0123456789"},  // two spaces: no match
      {"Bearer short", "Bearer short"},
      {"a " + kPersonalToken + " and " + oauth, "a [REDACTED] and [REDACTED]"},
      {"token=abcdefghijklmnop", "token=abcdefghijklmnop"},  // a marker without a rule of its own
      {"sl.AbCdEfGhIjKlMnOp", "sl.AbCdEfGhIjKlMnOp"},
      {"GHP_ABCDEFGHIJKLMN", "GHP_ABCDEFGHIJKLMN"},  // the prefix is matched in lower case only
      // A credential or token running straight into the next phrase leaves none standing.
      {"Bearer ssssssbearer abcdefghij0123456789", "[REDACTED][REDACTED]"},
      {"bearer ssbearer abcdefghij0123456789", "bearer ss[REDACTED]"},  // "ss" is no credential
      {"ghp_abcdefghijbearer abcdefghij0123456789", "[REDACTED][REDACTED]"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_error_text(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace mq::model
