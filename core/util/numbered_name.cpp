/*
 * Builds file names that fit the byte limit by cutting the stem, so that suffix and extension
 * survive whole.
 */
#include "core/util/numbered_name.h"

#include "core/util/unicode.h"

#include <fmt/format.h>

#include <filesystem>

namespace mq::util {

std::string file_name_with_suffix(std::string_view name, std::string_view suffix) {
  const std::filesystem::path path{std::string(name)};
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  if (suffix.size() + extension.size() >= kMaxFileNameBytes) {
    stem += extension;
    extension.clear();
  }
  // With " (2)" and ".json" the stem may take 255 - 4 - 5 = 246 bytes; a longer one is cut.
  const size_t room = kMaxFileNameBytes - suffix.size() - extension.size();
  return fmt::format("{}{}{}", whole_character_prefix(stem, room), suffix, extension);
}

std::string numbered_file_name(std::string_view name, int number) {
  return file_name_with_suffix(name, number == 0 ? std::string() : fmt::format(" ({})", number));
}

}  // namespace mq::util
