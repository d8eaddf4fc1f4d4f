#include "desktop/page/page_download.h"

#include "core/util/numbered_name.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace mq::desktop {
namespace {

constexpr std::string_view kBlobScheme = "blob:";

// Whether something holds the name. A dangling link counts: writing through it would create
// a file somewhere else. Any failure but "no such file" (a name too long, a folder that
// cannot be searched) is an error, never a taken name to try the next one after.
std::expected<bool, std::string> is_taken(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  const std::error_code error(errno, std::system_category());
  return std::unexpected(fmt::format("'{}' cannot be looked up: {}", util::path_text(path), error.message()));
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

std::expected<std::filesystem::path, std::string> download_destination(const std::filesystem::path& folder,
                                                                       std::string_view suggested) {
  const std::string name = download_file_name(suggested);
  for (int number = 0; number <= util::kNumberedNameLimit; ++number) {
    auto candidate = folder / util::numbered_file_name(name, number);
    const auto taken = is_taken(candidate);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return candidate;
  }
  return folder / util::file_name_with_suffix(name, fmt::format(" ({})", util::new_uuid_v4()));
}

}  // namespace mq::desktop
