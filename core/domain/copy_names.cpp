#include "core/domain/copy_names.h"

#include "core/domain/file_writer.h"
#include "core/util/content_hash.h"

#include <fmt/format.h>

namespace mq::domain {
namespace {

constexpr std::string_view kBackupMarker = ".bak.";
constexpr std::string_view kConflictMarker = ".conflict-";
constexpr size_t kDeviceTagDigits = 8;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes a run of digits off the front (`exactly` of them, or at least one when 0); false when
// there is no such run.
bool take_digits(std::string_view& text, size_t exactly = 0) {
  size_t count = 0;
  while (count < text.size() && is_digit(text[count]) && (exactly == 0 || count < exactly)) ++count;
  if (count == 0 || (exactly != 0 && count != exactly)) return false;
  text.remove_prefix(count);
  return true;
}

bool take(std::string_view& text, char expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(1);
  return true;
}

bool is_lower_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

// A backup's tail after ".bak.": the seconds, the device's tag if any, the attempt if any.
bool is_backup_tail(std::string_view tail) {
  if (!take_digits(tail)) return false;
  if (tail.starts_with('-')) {
    tail.remove_prefix(1);
    if (tail.size() < kDeviceTagDigits) return false;
    for (size_t index = 0; index < kDeviceTagDigits; ++index) {
      if (!is_lower_hex(tail[index])) return false;
    }
    tail.remove_prefix(kDeviceTagDigits);
  }
  if (take(tail, '.') && !take_digits(tail)) return false;
  return tail.empty();
}

// The file name a backup was made of; none when the name has no backup's tail.
std::optional<std::string> backup_original(std::string_view name) {
  const auto marker = name.rfind(kBackupMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  if (!is_backup_tail(name.substr(marker + kBackupMarker.size()))) return std::nullopt;
  return std::string(name.substr(0, marker));
}

// A conflict copy's marker after ".conflict-": the date, the time and the attempt if any, then
// the file's extension (none, or one dot and no other).
std::optional<std::string_view> extension_after_conflict_marker(std::string_view rest) {
  if (!take_digits(rest, 8) || !take(rest, '-') || !take_digits(rest, 6)) return std::nullopt;
  if (take(rest, '-') && !take_digits(rest)) return std::nullopt;
  if (rest.empty()) return rest;
  if (rest.front() != '.' || rest.size() == 1 || rest.find('.', 1) != std::string_view::npos) return std::nullopt;
  return rest;
}

std::optional<std::string> conflict_copy_original(std::string_view name) {
  for (auto marker = name.rfind(kConflictMarker); marker != std::string_view::npos && marker > 0;
       marker = name.rfind(kConflictMarker, marker - 1)) {
    const auto extension = extension_after_conflict_marker(name.substr(marker + kConflictMarker.size()));
    if (extension) return fmt::format("{}{}", name.substr(0, marker), *extension);
  }
  return std::nullopt;
}

std::optional<std::string> original_name(std::string_view name) {
  if (auto original = backup_original(name)) return original;
  return conflict_copy_original(name);
}

}  // namespace

std::string device_backup_tag(std::string_view device_id) {
  if (device_id.empty()) return std::string();
  // Of the whole id: ids that share their beginning (made one after another) still differ.
  return util::compute_content_hash(device_id).substr(0, kDeviceTagDigits);
}

std::string resolution_backup_name(std::string_view relative_path, int64_t unix_seconds, std::string_view device_tag,
                                   int attempt) {
  const std::string original = copied_from(relative_path).value_or(std::string(relative_path));
  std::string tail = fmt::format("{}{}", kBackupMarker, unix_seconds);
  if (!device_tag.empty()) tail += fmt::format("-{}", device_tag);
  if (attempt > 0) tail += fmt::format(".{}", attempt);
  const auto slash = original.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  return original.substr(0, name_start) + fit_file_name(std::string_view(original).substr(name_start), tail);
}

std::optional<std::string> copied_from(std::string_view relative_path) {
  const auto slash = relative_path.rfind('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view folder = relative_path.substr(0, name_start);
  std::optional<std::string> name;
  // Every tail goes: a copy of a copy belongs with the file the first one was made of.
  while (auto original = original_name(name ? std::string_view(*name) : relative_path.substr(name_start))) {
    name = std::move(original);
  }
  if (!name) return std::nullopt;
  return fmt::format("{}{}", folder, *name);
}

}  // namespace mq::domain
