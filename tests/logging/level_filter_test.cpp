#include "core/logging/level_filter.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

namespace mq::logging {
namespace {

using testing::fake_environment;

struct TargetLevel {
  const char* target;
  Level expected;
};

void expect_levels(const LevelFilter& filter, std::initializer_list<TargetLevel> cases) {
  for (const TargetLevel& item : cases) EXPECT_EQ(filter.level_for(item.target), item.expected) << item.target;
}

TEST(LevelFilterTest, DefaultLogsInfoForTheProgramAndWarnForOthers) {
  expect_levels(LevelFilter::default_filter(), {
                                                   {"marrowquill_core", Level::Info},
                                                   {"marrowquill_core::storage::db", Level::Info},
                                                   {"marrowquill_desktop_lib::tray", Level::Info},
                                                   {"marrowquill_core_extra", Level::Warn},
                                                   {"hyper", Level::Warn},
                                                   {"spdlog", Level::Warn},
                                               });
}

TEST(LevelFilterTest, MostSpecificDirectiveWinsThenTheBareLevel) {
  const auto filter = LevelFilter::parse("warn, marrowquill_core=info ,marrowquill_core::storage=DEBUG,");
  ASSERT_TRUE(filter.has_value());
  expect_levels(*filter, {
                             {"marrowquill_core::storage::db", Level::Debug},
                             {"marrowquill_core::storage", Level::Debug},
                             {"marrowquill_core::service", Level::Info},
                             {"marrowquill_core::storagex", Level::Info},
                             {"other", Level::Warn},
                         });
}

TEST(LevelFilterTest, TargetsWithoutDirectiveOrBareLevelLogInfo) {
  const auto filter = LevelFilter::parse("marrowquill_core=trace");
  ASSERT_TRUE(filter.has_value());
  expect_levels(*filter, {{"marrowquill_core::x", Level::Trace}, {"other", Level::Info}});
}

TEST(LevelFilterTest, RejectsDirectiveListsWithAnyInvalidPart) {
  for (const char* directives : {"loud", "marrowquill_core=loud", "=info", "a b=info", "info,x=", ",,", ""}) {
    EXPECT_FALSE(LevelFilter::parse(directives).has_value()) << directives;
  }
}

TEST(LevelFilterTest, EnvironmentFallsBackToTheDefaultWhenUnsetOrInvalid) {
  const auto from_valid = LevelFilter::from_environment(fake_environment({{"SPDLOG_LEVEL", "debug"}}));
  EXPECT_EQ(from_valid.level_for("hyper"), Level::Debug);

  for (const auto& environment : {fake_environment({}), fake_environment({{"SPDLOG_LEVEL", "debug,core=noisy"}})}) {
    const auto filter = LevelFilter::from_environment(environment);
    expect_levels(filter, {{"marrowquill_core::storage::db", Level::Info}, {"hyper", Level::Warn}});
  }
}

}  // namespace
}  // namespace mq::logging
