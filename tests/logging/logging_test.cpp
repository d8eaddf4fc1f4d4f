/*
 * Installs logging into a private registry and a temporary folder, sends lines through named
 * loggers, and checks what the console, the dated log file and the in-memory recent log then hold.
 * The fixture supplies the environment and the console, so filters, colours and the home folder do
 * not depend on the machine. File lines are queued, so a test that reads the file first lets the
 * guard from install() go out of scope. The recent log is shared by the whole process, so its test
 * looks for its own line among whatever else is there.
 */
#include "core/logging/logging.h"

#include "core/logging/logger_registry.h"
#include "core/logging/recent_log_buffer.h"
#include "support/captured_console.h"
#include "support/fake_environment.h"
#include "support/result_assertions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace mq::logging {
namespace {

using namespace std::chrono_literals;
using testing::CapturedConsole;
using testing::fake_environment;

constexpr const char* kDbTarget = "marrowquill_core::storage::db";
const auto kMarch7Noon = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 12h;

class LoggingTest : public ::testing::Test {
 protected:
  // Hands the outcome back unchecked, so the same helper serves both successful installations and
  // the expected IoError. The console is shared with the options, so its text can still be read
  // after the guard is gone.
  Result<LoggingGuard> install(std::map<std::string, std::string> environment) {
    LoggingOptions options;
    options.environment = fake_environment(std::move(environment));
    options.clock = [] { return kMarch7Noon; };
    options.console = console;
    return init_logging(temp.path() / "logs", registry, std::move(options));
  }
  // The date in the name comes from the fixture's clock, kMarch7Noon, so the name is the same on
  // whatever day the test runs.
  std::string log_file() { return temp.read("logs/marrowquill.log.2025-03-07"); }

  mq::testing::TempDir temp;
  LoggerRegistry registry;
  std::shared_ptr<CapturedConsole> console = std::make_shared<CapturedConsole>();
};

TEST_F(LoggingTest, ConsoleLeavesOutTheTargetAndTheFileShowsItBothSanitised) {
  {
    LoggingGuard guard = ASSERT_OK(install({{"HOME", "/home/alice"}}));
    registry.logger(kDbTarget).info("opened {} with password={}", "/home/alice/db", "pw1");
  }  // releasing the guard writes out the file queue

  const std::string console_text = console->text();
  EXPECT_NE(console_text.find("opened ~/db with password=[REDACTED]\n"), std::string::npos) << console_text;
  EXPECT_EQ(console_text.find(kDbTarget), std::string::npos) << console_text;
  EXPECT_NE(console_text.find("\033[32minfo\033[m"), std::string::npos) << console_text;

  const std::string file_text = log_file();
  EXPECT_NE(file_text.find("info marrowquill_core::storage::db: opened ~/db with password=[REDACTED]\n"),
            std::string::npos)
      << file_text;
  EXPECT_EQ(file_text.find('\033'), std::string::npos) << file_text;
  // A single line end shows that the one log call gave one line, with no header or trailer around
  // it.
  EXPECT_EQ(std::count(file_text.begin(), file_text.end(), '\n'), 1);
}

// The diagnostics show the recent log: each line once, as the file has it, without the
// console's colour codes.
TEST_F(LoggingTest, EachLineReachesTheRecentLogOnceAsTheFileHasIt) {
  LoggingGuard guard = ASSERT_OK(install({}));
  registry.logger(kDbTarget).warn("ring check {}", 42);

  // Asking for the full capacity takes in lines that other tests left in the shared ring, hence a
  // count of matches instead of a size check.
  const std::vector<std::string> recent = recent_log_lines(RecentLogBuffer::kCapacity);
  const auto ours = std::count_if(recent.begin(), recent.end(), [](const std::string& line) {
    return line.find("ring check 42") != std::string::npos;
  });
  EXPECT_EQ(ours, 1);
  ASSERT_FALSE(recent.empty());
  EXPECT_TRUE(recent.back().ends_with(" warning marrowquill_core::storage::db: ring check 42")) << recent.back();
  EXPECT_EQ(recent.back().find('\033'), std::string::npos) << recent.back();
}

TEST_F(LoggingTest, NoColorSetAndNotEmptyTurnsConsoleColoursOff) {
  // An empty NO_COLOR counts as not set: "" must leave the colours on, while "1" turns them off.
  for (const auto& [value, coloured] : {std::pair{"1", false}, std::pair{"", true}}) {
    // Each round needs its own registry, since a second installation into the same one changes
    // nothing.
    LoggerRegistry fresh;
    CapturedConsole captured;
    LoggingOptions options;
    options.environment = fake_environment({{"NO_COLOR", value}});
    // The captured console lives on the stack, so the shared pointer gets a deleter that does
    // nothing. The console is declared before the guard and therefore outlives it.
    options.console = std::shared_ptr<LineWriter>(&captured, [](LineWriter*) {});
    LoggingGuard guard = ASSERT_OK(init_logging(temp.path() / "logs", fresh, std::move(options)));
    fresh.logger(kDbTarget).error("failed");
    EXPECT_EQ(captured.text().find('\033') != std::string::npos, coloured) << "NO_COLOR=" << value;
  }
}

TEST_F(LoggingTest, AnInvalidFilterFallsBackToTheDefault) {
  // One bad part spoils the whole filter: had "trace" been kept on its own, "core debug" would be
  // printed.
  LoggingGuard guard = ASSERT_OK(install({{"SPDLOG_LEVEL", "trace,hyper=chatty"}, {"NO_COLOR", "1"}}));
  registry.logger(kDbTarget).debug("core debug");
  registry.logger(kDbTarget).info("core info");
  registry.logger("hyper::client").info("library info");
  registry.logger("hyper::client").warn("library warn");

  const std::string text = console->text();
  EXPECT_EQ(text.find("core debug"), std::string::npos);
  EXPECT_NE(text.find("core info"), std::string::npos);
  EXPECT_EQ(text.find("library info"), std::string::npos);
  EXPECT_NE(text.find("library warn"), std::string::npos);
}

TEST_F(LoggingTest, AValidFilterIsUsedAndAppliesToLoggersMadeBeforehand) {
  const Logger early = registry.logger("hyper::client");
  early.warn("before install");
  // NO_COLOR keeps colour codes from standing between the level and the message, which the search
  // for "debug after install" relies on.
  LoggingGuard guard = ASSERT_OK(install({{"SPDLOG_LEVEL", "hyper=debug"}, {"NO_COLOR", "1"}}));

  EXPECT_TRUE(early.enabled(Level::Debug));
  early.debug("after install");

  const std::string text = console->text();
  EXPECT_EQ(text.find("before install"), std::string::npos);
  EXPECT_NE(text.find("debug after install"), std::string::npos) << text;
}

TEST_F(LoggingTest, ASecondInstallationChangesNothing) {
  LoggingGuard first = ASSERT_OK(install({{"NO_COLOR", "1"}}));
  // The second call succeeds too, but its trace level and its lack of NO_COLOR have no effect:
  // "hidden" stays hidden and the output stays plain.
  LoggingGuard second = ASSERT_OK(install({{"SPDLOG_LEVEL", "trace"}}));

  registry.logger(kDbTarget).debug("hidden");
  registry.logger(kDbTarget).info("shown");

  const std::string text = console->text();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find('\033'), std::string::npos);
  EXPECT_NE(text.find("shown"), std::string::npos);
}

TEST_F(LoggingTest, OutsideTextCannotStartALineOfItsOwn) {
  {
    LoggingGuard guard = ASSERT_OK(install({}));
    // As a redirect's decoded error_description would arrive.
    const std::string description = "denied\n2025-03-07T12:00:00.000000Z info marrowquill: forged\r\x1b[2K";
    registry.logger(kDbTarget).warn("sign-in failed: {}", description);
  }

  for (const std::string& text : {log_file(), console->text()}) {
    // The line feed, carriage return and escape byte in the description come out as the visible
    // text \n, \r and \x1b, so the only real line end is the logger's own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("sign-in failed: denied\\n2025-03-07T12:00:00.000000Z info marrowquill: forged\\r\\x1b[2K"),
              std::string::npos)
        << text;
  }
  // The sink's own colours still reach the console as colours.
  EXPECT_NE(console->text().find("\033[33m"), std::string::npos);
}

TEST_F(LoggingTest, FailsWhenTheLogFolderCannotBeCreated) {
  // A plain file already holds the folder's name, so creating the directory fails whatever rights
  // the test runs with.
  temp.write("logs", "a file in the way");
  EXPECT_ERROR_CODE(install({}), ErrorCode::IoError);
}

}  // namespace
}  // namespace mq::logging
