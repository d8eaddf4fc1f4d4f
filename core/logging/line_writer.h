#pragma once

#include <string_view>

namespace mq::logging {

enum class WriteStatus { Written, Interrupted, Failed };

// Where a log output hands its finished lines: standard output, the file queue, the file.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes all of the text; Interrupted means nothing was lost and the write may be repeated.
  virtual WriteStatus write(std::string_view text) = 0;
  virtual void flush() {}
};

// Standard output through stdio (whose lock keeps each line whole), flushed after every line.
class StdoutWriter final : public LineWriter {
 public:
  WriteStatus write(std::string_view text) override;
  void flush() override;
};

}  // namespace mq::logging
