#include "desktop/page/page_download.h"

#include "core/util/uuid.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace mq::desktop {
namespace {

constexpr std::string_view kBlobScheme = "blob:";
// Numbered names tried before a unique one is made up; a folder holding this many copies of
// one export is not searched further.
constexpr int kNumberedNameLimit = 1000;

bool is_taken(const std::filesystem::path& path) {
  std::error_code error;
  // A dangling link counts: writing through it would create a file somewhere else.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

bool is_page_blob(std::string_view uri, std::string_view app_origin) {
  if (!uri.starts_with(kBlobScheme)) return false;
  const std::string_view rest = uri.substr(kBlobScheme.size());
  return rest.size() > app_origin.size() && rest.starts_with(app_origin) && rest[app_origin.size()] == '/';
}

std::string download_file_name(std::string_view suggested) {
  const auto last_separator = suggested.find_last_of("/\\");
  std::string name(last_separator == std::string_view::npos ? suggested : suggested.substr(last_separator + 1));
  std::ranges::replace_if(
      name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '_');
  if (std::ranges::all_of(name, [](char c) { return c == '.'; })) return "download";
  return name;
}

std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested) {
  const std::filesystem::path name(download_file_name(suggested));
  if (!is_taken(folder / name)) return folder / name;
  // "report.json" -> "report (1).json"; a name with only a leading dot has no extension.
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (int number = 1; number <= kNumberedNameLimit; ++number) {
    auto candidate = folder / fmt::format("{} ({}){}", stem, number, extension);
    if (!is_taken(candidate)) return candidate;
  }
  return folder / fmt::format("{} ({}){}", stem, util::new_uuid_v4(), extension);
}

}  // namespace mq::desktop
