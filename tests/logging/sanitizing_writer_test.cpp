/*
 * Sends lines through a SanitizingWriter into a scripted inner writer and compares what reached
 * that writer with what the recent-log ring kept. The script decides the status of each inner
 * write, which makes interrupted and failed writes repeatable.
 */
#include "core/logging/sanitizing_writer.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace mq::logging {
namespace {

using testing::fake_environment;

// Answers each write with the next scripted status (then Written) and records the text.
class ScriptedWriter final : public LineWriter {
 public:
  explicit ScriptedWriter(std::deque<WriteStatus> script = {}) : script_(std::move(script)) {}
  WriteStatus write(std::string_view text) override {
    // Records the text before the status is chosen, so an interrupted or failed attempt shows up
    // in the list as well.
    written.emplace_back(text);
    if (script_.empty()) return WriteStatus::Written;
    const WriteStatus status = script_.front();
    script_.pop_front();
    return status;
  }
  std::vector<std::string> written;

 private:
  std::deque<WriteStatus> script_;
};

class SanitizingWriterTest : public ::testing::Test {
 protected:
  // This ring knows no HOME, so a "~" in its lines must come from the writer's own sanitising.
  RecentLogBuffer recent{fake_environment({})};
};

TEST_F(SanitizingWriterTest, WritesAndKeepsTheSanitisedLine) {
  auto inner = std::make_shared<ScriptedWriter>();
  SanitizingWriter writer(inner, fake_environment({{"HOME", "/home/alice"}}), &recent);

  EXPECT_EQ(writer.write("saved /home/alice/a token abcdefghijklmn\n"), WriteStatus::Written);

  EXPECT_EQ(inner->written, std::vector<std::string>{"saved ~/a token [REDACTED]\n"});
  EXPECT_EQ(recent.lines(10), std::vector<std::string>{"saved ~/a token [REDACTED]"});
}

TEST_F(SanitizingWriterTest, ReplacesInvalidUtf8BeforeSanitising) {
  auto inner = std::make_shared<ScriptedWriter>();
  SanitizingWriter writer(inner, fake_environment({}), &recent);

  // 0xFF can start no character, and E2 98 is a three-byte character cut short; each becomes one
  // U+FFFD. The cut C3 belongs to the password value and disappears with it.
  writer.write("bad \xFF byte, cut \xE2\x98 and password=p\xC3\n");

  EXPECT_EQ(inner->written,
            std::vector<std::string>{"bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD and password=[REDACTED]\n"});
}

TEST_F(SanitizingWriterTest, RepeatsAnInterruptedWriteAndReturnsOtherFailures) {
  auto inner =
      std::make_shared<ScriptedWriter>(std::deque{WriteStatus::Interrupted, WriteStatus::Written, WriteStatus::Failed});
  SanitizingWriter writer(inner, fake_environment({}), &recent);

  // The first status, Interrupted, is used up inside this one call, which writes again and gets
  // Written. Failed is handed back without another attempt, so "second" appears once in the inner
  // list, yet the ring keeps it all the same.
  EXPECT_EQ(writer.write("first\n"), WriteStatus::Written);
  EXPECT_EQ(writer.write("second\n"), WriteStatus::Failed);

  EXPECT_EQ(inner->written, (std::vector<std::string>{"first\n", "first\n", "second\n"}));
  // The line is kept once, however often its write is repeated.
  EXPECT_EQ(recent.lines(10), (std::vector<std::string>{"first", "second"}));
}

TEST_F(SanitizingWriterTest, AnOutputWithoutARingKeepsNothing) {
  auto inner = std::make_shared<ScriptedWriter>();
  SanitizingWriter writer(inner, fake_environment({}), nullptr);
  EXPECT_EQ(writer.write("console only\n"), WriteStatus::Written);
  EXPECT_EQ(inner->written, std::vector<std::string>{"console only\n"});
  EXPECT_TRUE(recent.lines(10).empty());
}

}  // namespace
}  // namespace mq::logging
