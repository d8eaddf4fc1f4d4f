/*
 * Writes log text to standard output and turns the stdio outcome into a WriteStatus.
 */
#include "core/logging/line_writer.h"

#include <cerrno>
#include <cstdio>

namespace mq::logging {

WriteStatus StdoutWriter::write(std::string_view text) {
  // Cleared so that an EINTR left by an earlier call is not taken for an interrupted write.
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (written == text.size() && std::fflush(stdout) == 0) return WriteStatus::Written;
  const bool interrupted = errno == EINTR && written == 0;
  std::clearerr(stdout);
  return interrupted ? WriteStatus::Interrupted : WriteStatus::Failed;
}

void StdoutWriter::flush() {
  std::fflush(stdout);
}

}  // namespace mq::logging
