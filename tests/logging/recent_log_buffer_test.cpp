/*
 * Pushes numbered lines into a ring of 250 and checks which ones come back for a given limit, then
 * checks the clean-up done on each pushed line. Most cases use a buffer of their own; the last one
 * goes through the process-wide functions.
 */
#include "core/logging/recent_log_buffer.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::logging {
namespace {

using testing::fake_environment;

// Both ends are included, so (202, 251) gives 50 lines.
std::vector<std::string> numbered_lines(int first, int last) {
  std::vector<std::string> lines;
  for (int number = first; number <= last; ++number) lines.push_back("line " + std::to_string(number));
  return lines;
}

class RecentLogBufferTest : public ::testing::Test {
 protected:
  RecentLogBuffer buffer{fake_environment({{"HOME", "/home/alice"}})};
};

TEST_F(RecentLogBufferTest, KeepsTheNewest250AndAnswersLimitsOldestFirst) {
  for (const std::string& line : numbered_lines(1, 251)) buffer.push(line);

  EXPECT_EQ(buffer.lines(1000), numbered_lines(2, 251));
  EXPECT_EQ(buffer.lines(50), numbered_lines(202, 251));
  EXPECT_EQ(buffer.lines(0), std::vector<std::string>{});
}

TEST_F(RecentLogBufferTest, HoldsFewerWhenFewerWerePushed) {
  for (const std::string& line : numbered_lines(1, 3)) buffer.push(line);

  EXPECT_EQ(buffer.lines(50), numbered_lines(1, 3));
  EXPECT_EQ(buffer.lines(2), numbered_lines(2, 3));
}

TEST_F(RecentLogBufferTest, TrimsSanitisesAndSkipsBlankLines) {
  buffer.push("  \t\n");
  buffer.push("opened /home/alice/db with password=pw1\r\n");
  buffer.push("");

  EXPECT_EQ(buffer.lines(10), std::vector<std::string>{"opened ~/db with password=[REDACTED]"});
}

TEST_F(RecentLogBufferTest, KeepsWrappingCorrectlyOverManyRounds) {
  // Fills the 250 places four times over, so only 751 to 1000 remain.
  for (const std::string& line : numbered_lines(1, 1000)) buffer.push(line);

  EXPECT_EQ(buffer.lines(250), numbered_lines(751, 1000));
}

TEST(ProcessWideRecentLogTest, PushAndReadShareOneRing) {
  push_recent_log("shared line token abcdefghijklmn");

  // Asks for the newest line only, because other tests in the same process may have pushed lines
  // before it.
  const std::vector<std::string> lines = recent_log_lines(1);
  EXPECT_EQ(lines, std::vector<std::string>{"shared line token [REDACTED]"});
}

}  // namespace
}  // namespace mq::logging
