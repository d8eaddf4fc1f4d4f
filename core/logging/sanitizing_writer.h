#pragma once

#include "core/logging/environment.h"
#include "core/logging/line_writer.h"
#include "core/logging/recent_log_buffer.h"

#include <memory>
#include <string_view>

namespace mq::logging {

// Sits in front of one log output: every formatted line is made valid UTF-8, sanitised, kept in
// the recent-log ring (when given one) and only then written to the inner writer. Only one
// output feeds the ring, the plain one: each line is kept once, without colour codes.
class SanitizingWriter {
 public:
  SanitizingWriter(std::shared_ptr<LineWriter> inner, EnvironmentLookup environment = process_environment(),
                   RecentLogBuffer* recent = &RecentLogBuffer::process_wide());

  // Reports the whole input as written, or Failed when the inner writer failed (the line is
  // then dropped). An interrupted inner write is started again from the raw bytes.
  WriteStatus write(std::string_view bytes);

 private:
  std::shared_ptr<LineWriter> inner_;
  EnvironmentLookup environment_;
  RecentLogBuffer* recent_;
};

}  // namespace mq::logging
