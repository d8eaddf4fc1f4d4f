#include "core/model/file_error_text.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace mq::model {
namespace {

// One cause: its sentence naming the file ("{}" is the quoted name) and the one for an error
// that names none. Only a full disk, a used-up quota and a read-only file system are surely
// about files without a name: a missing program or a refused start end in the same words.
struct FileCause {
  int value;
  std::string_view named;
  std::string_view unnamed;
};

constexpr std::array<FileCause, 7> kCauses{{
    {ENOSPC, "The disk that holds {} is full; nothing was lost. Free some space, then try again.",
     "The disk is full; nothing was lost. Free some space, then try again."},
    {EDQUOT,
     "The disk quota for {} is used up; nothing was lost. Free some space or have the quota raised, then try again.",
     "The disk quota is used up; nothing was lost. Free some space or have the quota raised, then try again."},
    {EROFS, "{} is on a read-only file system; nothing was lost. Make it writable, then try again.",
     "A file is on a read-only file system; nothing was lost. Make it writable, then try again."},
    {EACCES,
     "Marrowquill may not read or write {} (permission denied); nothing was lost. Check the permissions of the file "
     "and its folder, then try again.",
     {}},
    {EPERM,
     "Marrowquill may not change {} (operation not permitted); nothing was lost. Check that the file and its folder "
     "are not locked, then try again.",
     {}},
    {ENAMETOOLONG,
     "The name {} is too long for the file system that holds it; nothing was lost. Choose a shorter name, then try "
     "again.",
     {}},
    {ENOENT,
     "{} or a folder above it no longer exists, so nothing was written there. If it was moved or renamed, put it "
     "back, then try again.",
     {}},
}};

// A save of the user's that could not be kept as a conflict copy waits under a private name:
// not lost, but not where the user sees it, so no sentence says otherwise.
constexpr std::string_view kCopyNotKept = "Failed to keep a conflict copy";

// The text std::error_code::message() gives for the value, in either category: strerror's.
std::string system_phrase(int value) {
  return std::generic_category().message(value);
}

// Where the phrase stands in the message, if it is the error's own: the whole message (the
// watcher's bare system text), the end after ": ", or before the writer's ` at path "..."`.
std::optional<std::size_t> phrase_position(std::string_view message, std::string_view phrase) {
  if (message == phrase) return 0;
  const std::string tail = fmt::format(": {}", phrase);
  if (message.ends_with(tail)) return message.size() - phrase.size();
  const std::string before_path = fmt::format("{} at path \"", tail);
  const auto at = message.find(before_path);
  if (at != std::string_view::npos && message.ends_with('"')) return at + 2;
  return std::nullopt;
}

// The name quoted right before ": <phrase>" ('AGENTS.md': No space left on device). A quote
// opens the name only at the start or after a space, so a name with an apostrophe stays whole.
std::optional<std::string> quoted_name_before(std::string_view message, std::size_t phrase_at) {
  constexpr std::string_view kClose = "': ";
  if (phrase_at < kClose.size() + 2 || message.substr(phrase_at - kClose.size(), kClose.size()) != kClose) {
    return std::nullopt;
  }
  const std::size_t close = phrase_at - kClose.size();
  for (std::size_t open = close; open-- > 0;) {
    if (message[open] != '\'' || (open > 0 && message[open - 1] != ' ')) continue;
    if (open + 1 == close) return std::nullopt;
    return std::string(message.substr(open, close - open + 1));
  }
  return std::nullopt;
}

std::optional<std::string> unnamed(const FileCause& cause) {
  if (cause.unnamed.empty()) return std::nullopt;
  return std::string(cause.unnamed);
}

// The sentence of the first cause the error shows, none when it shows none of them.
std::optional<std::string> sentence_for(const AppError& error) {
  const std::string_view message = error.message;
  for (const auto& cause : kCauses) {
    const std::string phrase = system_phrase(cause.value);
    if (const auto at = phrase_position(message, phrase)) {
      if (const auto name = quoted_name_before(message, *at)) return fmt::format(fmt::runtime(cause.named), *name);
      return unnamed(cause);
    }
    // AppError::from_io_error: a fixed message, the system's phrase as the details.
    if (error.details == phrase) return unnamed(cause);
  }
  return std::nullopt;
}

}  // namespace

AppError file_error_in_plain_words(const AppError& error) {
  if (error.code != ErrorCode::IoError) return error;
  if (error.message.find(kCopyNotKept) != std::string::npos) return error;
  auto sentence = sentence_for(error);
  if (!sentence) return error;
  std::string raw = error.message;
  if (error.details && !error.details->empty()) raw += fmt::format("\n{}", *error.details);
  return AppError(error.code, std::move(*sentence), std::move(raw));
}

}  // namespace mq::model
