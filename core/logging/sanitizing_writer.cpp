/*
 * Turns raw bytes into one sanitised line, offers it to the ring and then passes it to the inner
 * writer.
 */
#include "core/logging/sanitizing_writer.h"

#include "core/logging/log_sanitizer.h"
#include "core/util/unicode.h"

namespace mq::logging {

SanitizingWriter::SanitizingWriter(std::shared_ptr<LineWriter> inner, EnvironmentLookup environment,
                                   RecentLogBuffer* recent)
    : inner_(std::move(inner)), environment_(std::move(environment)), recent_(recent) {}

WriteStatus SanitizingWriter::write(std::string_view bytes) {
  const std::string line = sanitize_log_text(util::lossy_utf8(bytes), environment_);
  if (recent_ != nullptr) recent_->push(line);
  // Only the inner write is repeated: the ring push stays outside the loop, so an interrupted line
  // is not kept twice.
  while (true) {
    const WriteStatus status = inner_->write(line);
    if (status != WriteStatus::Interrupted) return status;
  }
}

}  // namespace mq::logging
