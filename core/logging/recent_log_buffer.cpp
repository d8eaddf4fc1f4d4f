/*
 * Keeps the newest log lines in a ring that is first filled by appending and then overwritten in
 * place. Trimming and sanitising happen before the lock is taken, so the lock covers little more
 * than moving one string into a slot. Readers copy the lines out under the same lock.
 */
#include "core/logging/recent_log_buffer.h"

#include "core/logging/log_sanitizer.h"

#include <algorithm>

namespace mq::logging {
namespace {

std::string_view trim_end(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t\n\r\f\v");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

}  // namespace

RecentLogBuffer::RecentLogBuffer(EnvironmentLookup environment) : environment_(std::move(environment)) {
  auto ring = ring_.lock();
  (*ring)->slots.reserve(kCapacity);
}

RecentLogBuffer& RecentLogBuffer::process_wide() {
  // Never destroyed: threads may still log while the process exits.
  static auto* const buffer = new RecentLogBuffer();
  return *buffer;
}

void RecentLogBuffer::push(std::string_view line) {
  std::string sanitised = sanitize_log_text(trim_end(line), environment_);
  if (sanitised.empty()) return;
  auto ring = ring_.lock();
  if (!ring) return;
  Ring& held = **ring;
  if (held.slots.size() < kCapacity) {
    held.slots.push_back(std::move(sanitised));
    held.count = held.slots.size();
    return;
  }
  held.slots[held.oldest] = std::move(sanitised);
  // The slot just overwritten holds the newest line, so the next one is now the oldest; slot 249
  // wraps to 0. The count stays at capacity.
  held.oldest = (held.oldest + 1) % kCapacity;
}

std::vector<std::string> RecentLogBuffer::lines(std::size_t limit) {
  auto ring = ring_.lock();
  if (!ring) return {};
  const Ring& held = **ring;
  const std::size_t wanted = std::min(limit, held.count);
  std::vector<std::string> result;
  result.reserve(wanted);
  for (std::size_t index = held.count - wanted; index < held.count; ++index) {
    // With 250 lines held, oldest at 3 and a limit of 2, index runs over 248 and 249 and reads
    // slots 1 and 2. An empty ring never gets here, so the modulo cannot divide by zero.
    result.push_back(held.slots[(held.oldest + index) % held.slots.size()]);
  }
  return result;
}

void push_recent_log(std::string_view line) {
  RecentLogBuffer::process_wide().push(line);
}

std::vector<std::string> recent_log_lines(std::size_t limit) {
  return RecentLogBuffer::process_wide().lines(limit);
}

}  // namespace mq::logging
