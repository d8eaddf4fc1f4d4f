#include "core/model/file_error_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace mq::model {
namespace {

// The system's own text for the value, as every IoError builder puts it in its message.
std::string phrase(int value) {
  return std::error_code(value, std::system_category()).message();
}

// The writer's and the local-folder store's form: "Failed to <step> '<file>': <system text>".
AppError failed_step(std::string_view file, int value) {
  return AppError(ErrorCode::IoError,
                  "Failed to atomically persist temporary file to '" + std::string(file) + "': " + phrase(value));
}

TEST(FileErrorInPlainWords, EachCauseReadsAsOneSentenceNamingTheFile) {
  struct Case {
    int value;
    std::string sentence;
  };
  const std::string file = "/home/ada/notes/AGENTS.md";
  const std::vector<Case> cases = {
      {ENOSPC,
       "The disk that holds '/home/ada/notes/AGENTS.md' is full; nothing was lost. Free some space, then try again."},
      {EDQUOT,
       "The disk quota for '/home/ada/notes/AGENTS.md' is used up; nothing was lost. Free some space or have the "
       "quota raised, then try again."},
      {EROFS,
       "'/home/ada/notes/AGENTS.md' is on a read-only file system; nothing was lost. Make it writable, then try "
       "again."},
      {EACCES,
       "Marrowquill may not read or write '/home/ada/notes/AGENTS.md' (permission denied); nothing was lost. Check "
       "the permissions of the file and its folder, then try again."},
      {EPERM,
       "Marrowquill may not change '/home/ada/notes/AGENTS.md' (operation not permitted); nothing was lost. Check that "
       "the file and its folder are not locked, then try again."},
      {ENAMETOOLONG,
       "The name '/home/ada/notes/AGENTS.md' is too long for the file system that holds it; nothing was lost. Choose "
       "a shorter name, then try again."},
      {ENOENT,
       "'/home/ada/notes/AGENTS.md' or a folder above it no longer exists, so nothing was written there. If it was "
       "moved or renamed, put it back, then try again."},
  };
  for (const auto& [value, sentence] : cases) {
    const AppError raw = failed_step(file, value);
    SCOPED_TRACE(raw.message);
    const AppError plain = file_error_in_plain_words(raw);
    EXPECT_EQ(plain.code, ErrorCode::IoError);
    EXPECT_EQ(plain.message, sentence);
    EXPECT_EQ(plain.details, raw.message);
  }
}

// Every form in which the system's text reaches an IoError: the name is the one quoted right
// before it, whatever wraps the error or sits inside the name; without a name the sentence
// names none. The raw text, earlier details included, stays in the details.
TEST(FileErrorInPlainWords, EveryFormOfTheSystemsTextIsRecognised) {
  const std::string full = "The disk that holds {} is full; nothing was lost. Free some space, then try again.";
  const auto named = [&](std::string_view name) { return fmt::format(fmt::runtime(full), name); };
  struct Case {
    const char* form;
    AppError raw;
    std::string sentence;
    std::string details;
  };
  const std::string text = phrase(ENOSPC);
  const std::string writer =
      "Failed to write content to temporary file for 'AGENTS.md': " + text + " at path \"/p/.tmp_quill_a1B2c3\"";
  const std::vector<Case> cases = {
      {"the writer's staged file", AppError(ErrorCode::IoError, writer), named("'AGENTS.md'"), writer},
      {"wrapped by a caller",
       AppError(ErrorCode::IoError,
                "Failed to read local file for conflict resolution: Failed to read 'a.md': " + text),
       named("'a.md'"), "Failed to read local file for conflict resolution: Failed to read 'a.md': " + text},
      {"an apostrophe in the name", AppError(ErrorCode::IoError, "Failed to delete 'Ada's rules.md': " + text),
       named("'Ada's rules.md'"), "Failed to delete 'Ada's rules.md': " + text},
      {"no name", AppError(ErrorCode::IoError, "Failed to create database backup: " + text),
       "The disk is full; nothing was lost. Free some space, then try again.",
       "Failed to create database backup: " + text},
      {"the system's text as the details", AppError::from_io_error(std::make_error_code(std::errc::no_space_on_device)),
       "The disk is full; nothing was lost. Free some space, then try again.",
       "Filesystem I/O operation failed\n" + text},
      {"the bare system text", io_error_to_app_error(std::error_code(ENOSPC, std::system_category())),
       "The disk is full; nothing was lost. Free some space, then try again.", text},
  };
  for (const auto& [form, raw, sentence, details] : cases) {
    SCOPED_TRACE(form);
    const AppError plain = file_error_in_plain_words(raw);
    EXPECT_EQ(plain.message, sentence);
    EXPECT_EQ(plain.details, details);
  }
}

TEST(FileErrorInPlainWords, OtherErrorsPassUnchanged) {
  const std::string full = phrase(ENOSPC);
  for (const AppError& error : {
           // Another cause: nothing to tell beyond what the system said.
           failed_step("AGENTS.md", EIO),
           // The phrase inside a name, not as the error's own text.
           AppError(ErrorCode::IoError, "Failed to delete '" + full + ".md': " + phrase(EIO)),
           // Not an error of the local file system.
           AppError(ErrorCode::SecurityViolation, "Failed to canonicalize ancestor path /p/gone: " + phrase(ENOENT)),
           AppError(ErrorCode::ProviderError, "Dropbox upload failed: " + full),
           // Without a name these may be about a program, not a file.
           AppError(ErrorCode::IoError, "Failed to launch default browser: " + phrase(ENOENT)),
           AppError(ErrorCode::IoError, "Failed to launch default browser: " + phrase(EACCES)),
           AppError::from_io_error(std::error_code(ENAMETOOLONG, std::system_category())),
           // The save waits under a private name, not where the user sees it: never "nothing was lost".
           AppError(ErrorCode::IoError, "Failed to keep a conflict copy of 'AGENTS.md': " + full),
       }) {
    SCOPED_TRACE(error.message);
    EXPECT_EQ(file_error_in_plain_words(error), error);
  }
}

}  // namespace
}  // namespace mq::model
