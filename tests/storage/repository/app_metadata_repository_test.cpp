#include "core/storage/repository/app_metadata_repository.h"

#include "support/result_assertions.h"
#include "support/test_database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mq::storage {
namespace {

TEST(AppMetadataOnboarding, VersionOfAnInstallationThatPredatesTheKey) {
  const struct {
    const char* name;
    const char* setup;
    std::uint32_t expected;
    const char* stored_after;
  } cases[] = {
      {"fresh database", "", 0, "NULL"},
      {"a project", "INSERT INTO projects (id, local_path, created_at, updated_at) VALUES ('p', '/p', 'x', 'x')", 1,
       "1"},
      {"a storage connection only", "INSERT INTO storage_connections VALUES ('c', 'github', NULL, NULL, 1, 'x', 'x')",
       1, "1"},
      {"stored 3", "INSERT INTO app_metadata VALUES ('onboarding_version', '3')", 3, "3"},
      {"stored +7", "INSERT INTO app_metadata VALUES ('onboarding_version', '+7')", 7, "+7"},
      {"stored text", "INSERT INTO app_metadata VALUES ('onboarding_version', 'two')", 0, "two"},
      {"trailing space", "INSERT INTO app_metadata VALUES ('onboarding_version', '3 ')", 0, "3 "},
      {"too large", "INSERT INTO app_metadata VALUES ('onboarding_version', '4294967296')", 0, "4294967296"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestDatabase fixture;
    if (*c.setup) fixture.exec(c.setup);
    EXPECT_EQ(ASSERT_OK(AppMetadataRepository::get_onboarding_version(fixture.db())), c.expected);
    EXPECT_EQ(fixture.query_text("SELECT (SELECT value FROM app_metadata WHERE key = 'onboarding_version')"),
              c.stored_after);
  }
}

TEST(AppMetadataOnboarding, SetOverwrites) {
  testing::TestDatabase fixture;
  ASSERT_OK(AppMetadataRepository::set_onboarding_version(fixture.db(), 2));
  ASSERT_OK(AppMetadataRepository::set_onboarding_version(fixture.db(), 5));
  EXPECT_EQ(ASSERT_OK(AppMetadataRepository::get_onboarding_version(fixture.db())), 5u);
  EXPECT_EQ(ASSERT_OK(AppMetadataRepository::get_value(fixture.db(), "missing")), std::nullopt);
}

TEST(AppMetadataValues, RemovedKeyReadsAsNoneAndLeavesTheOthers) {
  testing::TestDatabase fixture;
  ASSERT_OK(AppMetadataRepository::set_value(fixture.db(), "kept", "1"));
  ASSERT_OK(AppMetadataRepository::set_value(fixture.db(), "dropped", "2"));
  ASSERT_OK(AppMetadataRepository::remove_value(fixture.db(), "dropped"));
  ASSERT_OK(AppMetadataRepository::remove_value(fixture.db(), "never there"));
  EXPECT_EQ(ASSERT_OK(AppMetadataRepository::get_value(fixture.db(), "dropped")), std::nullopt);
  EXPECT_EQ(ASSERT_OK(AppMetadataRepository::get_value(fixture.db(), "kept")), std::optional<std::string>("1"));
}

TEST(AppMetadataSettings, RoundTripAndFallbacks) {
  testing::TestDatabase fixture;
  auto& db = fixture.db();
  const auto before = util::now_utc();
  const auto defaults = ASSERT_OK(AppMetadataRepository::load_user_settings(db));
  EXPECT_GE(defaults.updated_at, before);
  EXPECT_TRUE(defaults.minimize_to_tray_on_close);

  auto settings = defaults;
  settings.auto_start_on_login = true;
  settings.notify_on_conflict = false;
  ASSERT_OK(AppMetadataRepository::save_user_settings(db, settings));
  EXPECT_EQ(ASSERT_OK(AppMetadataRepository::load_user_settings(db)), settings);

  for (const char* stored : {"not json", R"({"minimizeToTrayOnClose":false})"}) {
    fixture.exec(fmt::format("UPDATE app_metadata SET value = '{}' WHERE key = 'user_settings'", stored));
    const auto loaded = ASSERT_OK(AppMetadataRepository::load_user_settings(db));
    EXPECT_TRUE(loaded.minimize_to_tray_on_close) << stored;
    EXPECT_FALSE(loaded.auto_start_on_login) << stored;
    EXPECT_EQ(fixture.query_text("SELECT value FROM app_metadata WHERE key = 'user_settings'"), stored);
  }
}

}  // namespace
}  // namespace mq::storage
