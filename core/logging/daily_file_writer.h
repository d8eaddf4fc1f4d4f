#pragma once

#include "core/logging/line_writer.h"
#include "core/result.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace mq::logging {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

[[nodiscard]] WallClock system_wall_clock();

// "2025-03-07": the UTC date of the instant.
[[nodiscard]] std::string utc_date_text(std::chrono::system_clock::time_point instant);

// Appends lines to "<prefix>.<UTC date>" in one folder, moving to the next day's file at the
// first line written after UTC midnight. Earlier files are left alone, never pruned. Used
// from one thread only (the file queue's worker).
class DailyFileWriter final : public LineWriter {
 public:
  // Creates the folder when missing and opens (or creates) today's file for appending.
  [[nodiscard]] static Result<std::unique_ptr<DailyFileWriter>> open(std::filesystem::path folder, std::string prefix,
                                                                     WallClock clock = system_wall_clock());
  ~DailyFileWriter() override;
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // A line that cannot be written (the day's file cannot be opened, the disk is full) is
  // dropped; the next line tries again.
  WriteStatus write(std::string_view text) override;
  void flush() override;

 private:
  DailyFileWriter(std::filesystem::path folder, std::string prefix, WallClock clock);
  [[nodiscard]] std::filesystem::path path_for(const std::string& date) const;
  Result<void> open_day(const std::string& date);
  void close();

  std::filesystem::path folder_;
  std::string prefix_;
  WallClock clock_;
  std::string open_date_;
  std::FILE* file_ = nullptr;
};

}  // namespace mq::logging
