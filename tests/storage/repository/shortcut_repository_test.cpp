/*
 * Checks the stored keyboard shortcut settings: a second upsert for the same action replaces the
 * first, rows come back sorted by action id, and a record that fails validation never reaches the
 * table. Plain SQL puts odd values into the columns to show which ones are tolerated on reading.
 */
#include "core/storage/repository/shortcut_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace mq::storage {
namespace {

using domain::ShortcutSettingRow;
using model::ShortcutScope;
using namespace std::chrono_literals;

TEST(ShortcutRepositoryTest, UpsertKeepsTheFirstIdentity) {
  testing::TestDatabase fixture;
  auto& db = fixture.db();
  const auto first = ShortcutSettingRow::create("sync.now", "ctrl+shift+s", ShortcutScope::App).value();
  ASSERT_OK(ShortcutRepository::upsert(db, first));
  auto second = ShortcutSettingRow::create("sync.now", "ctrl+alt+y", ShortcutScope::Global).value();
  second.is_enabled = false;
  second.updated_at += 1h;
  ASSERT_OK(ShortcutRepository::upsert(db, second));

  const auto rows = ASSERT_OK(ShortcutRepository::list_all(db));
  ASSERT_EQ(rows.size(), 1u);
  // Both records name "sync.now", so the second lands on the first one's row, which keeps its own
  // id and creation time.
  auto expected = second;
  expected.id = first.id;
  expected.created_at = first.created_at;
  EXPECT_EQ(rows[0], expected);
}

TEST(ShortcutRepositoryTest, StoredScopeIsReadLenientlyAndRowsByActionId) {
  testing::TestDatabase fixture;
  auto& db = fixture.db();
  ASSERT_OK(ShortcutRepository::upsert(db, ShortcutSettingRow::create("window.open", "", ShortcutScope::App).value()));
  ASSERT_OK(ShortcutRepository::upsert(db, ShortcutSettingRow::create("app.save", "", ShortcutScope::App).value()));
  // Scope ignores case, so "GLOBAL" is Global, and an unknown word such as "desktop" falls back to
  // App.
  const struct {
    std::string_view stored;
    ShortcutScope expected;
  } cases[] = {{"GLOBAL", ShortcutScope::Global}, {"desktop", ShortcutScope::App}};
  for (const auto& c : cases) {
    fixture.exec(fmt::format("UPDATE shortcut_settings SET scope = '{}'", c.stored));
    const auto rows = ASSERT_OK(ShortcutRepository::list_all(db));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].action_id, "app.save");
    EXPECT_EQ(rows[0].scope, c.expected) << c.stored;
  }
  // Unlike the scope, a flag holding text has no fallback and fails the whole list.
  fixture.exec("UPDATE shortcut_settings SET is_enabled = 'on'");
  EXPECT_ERROR_CODE(ShortcutRepository::list_all(db), ErrorCode::DatabaseError);
}

TEST(ShortcutRepositoryTest, RefusedBindingIsNotWritten) {
  testing::TestDatabase fixture;
  auto row = ShortcutSettingRow::create("sync.now", "", ShortcutScope::App).value();
  // Blanked after create(), so the check inside upsert is the one under test.
  row.action_id = "  ";
  EXPECT_ERROR(ShortcutRepository::upsert(fixture.db(), row), ErrorCode::ValidationError, "Action ID cannot be empty");
  EXPECT_EQ(fixture.query_text("SELECT count(*) FROM shortcut_settings"), "0");
}

}  // namespace
}  // namespace mq::storage
