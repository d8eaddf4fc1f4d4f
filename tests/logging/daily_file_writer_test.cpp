#include "core/logging/daily_file_writer.h"

#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <sys/stat.h>

namespace mq::logging {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::system_clock::time_point now;
  WallClock as_wall_clock() {
    return [this] { return now; };
  }
};

constexpr auto kMarch7 = sys_days{std::chrono::year{2025} / 3 / 7};

TEST(UtcDateTextTest, FormatsTheUtcDateWithFixedWidths) {
  EXPECT_EQ(utc_date_text(kMarch7 + 23h + 59min + 59s), "2025-03-07");
  EXPECT_EQ(utc_date_text(kMarch7 + 24h), "2025-03-08");
  EXPECT_EQ(utc_date_text(sys_days{std::chrono::year{2031} / 1 / 2} + 1s), "2031-01-02");
}

TEST(DailyFileWriterTest, CreatesTheFolderAndAppendsToTodaysFile) {
  testing::TempDir temp;
  temp.write("logs/nested/app.log.2025-03-07", "earlier\n");
  ManualClock clock{kMarch7 + 12h};

  auto writer = ASSERT_OK(DailyFileWriter::open(temp.path() / "logs/nested", "app.log", clock.as_wall_clock()));
  EXPECT_EQ(writer->write("later\n"), WriteStatus::Written);
  writer->flush();

  EXPECT_EQ(temp.read("logs/nested/app.log.2025-03-07"), "earlier\nlater\n");
}

TEST(DailyFileWriterTest, NewFilesAreOwnerOnlyAndExistingFilesKeepTheirBits) {
  testing::TempDir temp;
  const auto earlier = temp.write("logs/app.log.2025-03-06", "earlier\n");
  std::filesystem::permissions(earlier, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
  ManualClock clock{kMarch7 - 1h};
  const mode_t previous_mask = ::umask(022);
  auto writer = ASSERT_OK(DailyFileWriter::open(temp.path() / "logs", "app.log", clock.as_wall_clock()));
  clock.now = kMarch7 + 1h;
  EXPECT_EQ(writer->write("today\n"), WriteStatus::Written);
  ::umask(previous_mask);

  const auto mode_of = [](const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
  };
  EXPECT_EQ(mode_of(earlier), 0644u);
  EXPECT_EQ(mode_of(temp.path() / "logs/app.log.2025-03-07"), 0600u);
}

TEST(DailyFileWriterTest, MovesToTheNewDayFileAtTheFirstLineAfterUtcMidnight) {
  testing::TempDir temp;
  ManualClock clock{kMarch7 + 23h + 59min + 59s};
  auto writer = ASSERT_OK(DailyFileWriter::open(temp.path(), "marrowquill.log", clock.as_wall_clock()));

  writer->write("before midnight\n");
  clock.now += 2s;
  writer->write("after midnight\n");
  writer->flush();

  EXPECT_EQ(temp.read("marrowquill.log.2025-03-07"), "before midnight\n");
  EXPECT_EQ(temp.read("marrowquill.log.2025-03-08"), "after midnight\n");
}

TEST(DailyFileWriterTest, FailsWhenTheFolderCannotBeCreated) {
  testing::TempDir temp;
  temp.write("blocker", "a file where the folder should be");

  EXPECT_ERROR_CODE(DailyFileWriter::open(temp.path() / "blocker" / "logs", "marrowquill.log"), ErrorCode::IoError);
}

}  // namespace
}  // namespace mq::logging
