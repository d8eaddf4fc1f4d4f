/*
 * Appends log text to one file per UTC day. open creates the folder and opens the first day's
 * file; after that each write asks the clock for the date and goes through open_day when the date
 * differs from open_date_ or no file is open. file_ and open_date_ belong together: a successful
 * open_day sets both and close clears both, so a failed open leaves neither and the next write
 * tries again.
 */
#include "core/logging/daily_file_writer.h"

#include "core/util/time_format.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mq::logging {

WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string utc_date_text(std::chrono::system_clock::time_point instant) {
  return util::format_utc_date(std::chrono::time_point_cast<std::chrono::nanoseconds>(instant));
}

DailyFileWriter::DailyFileWriter(std::filesystem::path folder, std::string prefix, WallClock clock)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), clock_(std::move(clock)) {}

DailyFileWriter::~DailyFileWriter() {
  close();
}

Result<std::unique_ptr<DailyFileWriter>> DailyFileWriter::open(std::filesystem::path folder, std::string prefix,
                                                               WallClock clock) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return fail(ErrorCode::IoError, fmt::format("Failed to create log directory {}", folder.string()), error.message());
  }
  std::unique_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(folder), std::move(prefix), std::move(clock)));
  // Opening the first file here makes a failure reach the caller as an error instead of a dropped
  // line later.
  MQ_TRY_VOID(writer->open_day(utc_date_text(writer->clock_())));
  return writer;
}

std::filesystem::path DailyFileWriter::path_for(const std::string& date) const {
  return folder_ / fmt::format("{}.{}", prefix_, date);
}

Result<void> DailyFileWriter::open_day(const std::string& date) {
  close();
  const std::filesystem::path path = path_for(date);
  // A new log file is the user's own, like every other file the program creates for itself:
  // owner-only. The descriptor is not inherited by child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    // Saved before ::close, which may overwrite errno. When fdopen succeeds, file_ owns the
    // descriptor and fclose alone releases it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return fail(ErrorCode::IoError, fmt::format("Failed to open log file {}", path.string()),
                std::generic_category().message(error));
  }
  open_date_ = date;
  return {};
}

void DailyFileWriter::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  open_date_.clear();
}

WriteStatus DailyFileWriter::write(std::string_view text) {
  const std::string today = utc_date_text(clock_());
  // The test is for a different date, not a later one: if the clock is set back from 2025-03-08 to
  // 2025-03-07, the earlier file is reopened and appended to.
  if (file_ == nullptr || today != open_date_) {
    if (!open_day(today)) return WriteStatus::Failed;
  }
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    std::clearerr(file_);
    return WriteStatus::Failed;
  }
  return WriteStatus::Written;
}

void DailyFileWriter::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace mq::logging
