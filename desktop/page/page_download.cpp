#include "desktop/page/page_download.h"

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
// Numbered names tried before a unique one is made up; a folder holding this many copies of
// one export is not searched further.
constexpr int kNumberedNameLimit = 1000;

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

// stem + suffix + extension, the stem shortened so the whole fits one file name. An
// extension that leaves no room for a stem counts as part of the stem.
std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view extension) {
  std::string whole_stem(stem);
  if (suffix.size() + extension.size() >= kMaxDownloadNameBytes) {
    whole_stem += extension;
    extension = {};
  }
  const size_t room = kMaxDownloadNameBytes - suffix.size() - extension.size();
  return fmt::format("{}{}{}", util::whole_character_prefix(whole_stem, room), suffix, extension);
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
  const std::filesystem::path name(download_file_name(suggested));
  // "report.json" -> "report (1).json"; a name with only a leading dot has no extension.
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  for (int number = 0; number <= kNumberedNameLimit; ++number) {
    const std::string suffix = number == 0 ? std::string() : fmt::format(" ({})", number);
    auto candidate = folder / fitted_name(stem, suffix, extension);
    const auto taken = is_taken(candidate);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return candidate;
  }
  return folder / fitted_name(stem, fmt::format(" ({})", util::new_uuid_v4()), extension);
}

}  // namespace mq::desktop
