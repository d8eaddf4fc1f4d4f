#include "desktop/commands/answer.h"

#include "core/app_error.h"
#include "core/model/command_results.h"
#include "core/model/json_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace mq::desktop::commands {
namespace {

// The answer's text is the library's compact text, whatever the value holds.
TEST(AnswerText, IsTheCompactTextOfTheValue) {
  const std::vector<Json> values = {
      nullptr,
      true,
      Json::array(),
      Json::object(),
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      1e300,
      -0.0,
      "plain",
      "quote \" backslash \\ slash / tab \t newline \n bell \x07 delete \x7f",
      "b\xc3\xbc"
      "cher \xe2\x82\xac \xf0\x9f\x98\x80",
      "broken \xff utf-8 \xc3",
      Json::binary({1, 2, 3}),
      {{"na\"me", {1, "two", nullptr, {{"deep", Json::array({Json::object()})}}}}, {"z", false}, {"a", -5}},
  };
  for (const Json& value : values) {
    EXPECT_EQ(answer_text(Answer::result(value)), model::json::to_compact_text(value)) << value.dump(-1, ' ', true);
  }
}

TEST(AnswerEncoding, ResultsErrorsAndWriterFailures) {
  EXPECT_EQ(encode(VoidResult{}), Answer::result(nullptr));
  EXPECT_EQ(encode(Result<std::uint32_t>(7u)), Answer::result(7));
  EXPECT_EQ(encode(std::optional<std::string>()), Answer::result(nullptr));
  EXPECT_EQ(encode(Result<int>(fail(ErrorCode::IoError, "Filesystem I/O operation failed", "disk full"))),
            Answer::rejection(
                {{"code", "IO_ERROR"}, {"message", "Filesystem I/O operation failed"}, {"details", "disk full"}}));
  EXPECT_EQ(encode(Result<int>(fail(ErrorCode::NotFound, "gone"))),
            Answer::rejection({{"code", "NOT_FOUND"}, {"message", "gone"}}));
  // A path that is not UTF-8 cannot be written as text: the writer's refusal comes back as a
  // plain string instead of a result.
  model::AppConfig config;
  config.data_dir = "/data/\xff";
  const Answer answer = encode(config);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.is_string()) << answer.value.dump(-1, ' ', true);
}

// A command that meets a full disk answers in the user's words, as a sync pass does; the
// system's text stays in the details.
TEST(AnswerEncoding, FileSystemErrorsAnswerInPlainWords) {
  const std::string raw = "Failed to atomically persist temporary file to '/home/ada/notes/AGENTS.md': " +
                          std::error_code(ENOSPC, std::system_category()).message();
  EXPECT_EQ(error_answer(AppError(ErrorCode::IoError, raw)),
            Answer::rejection({{"code", "IO_ERROR"},
                               {"message",
                                "The disk that holds '/home/ada/notes/AGENTS.md' is full; nothing was lost. Free some "
                                "space, then try again."},
                               {"details", raw}}));
}

}  // namespace
}  // namespace mq::desktop::commands
