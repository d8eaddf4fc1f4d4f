#include "core/domain/checked_folder.h"

#include "core/util/open_beneath.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace mq::domain {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::error_code> failed(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

bool lies_within(const fs::path& path, const fs::path& base) {
  const fs::path below = path.lexically_relative(base);
  return !below.empty() && *below.begin() != "..";
}

}  // namespace

util::SysResult<CheckedFolder> hold_checked_folder(const fs::path& root, const fs::path& folder,
                                                   const std::optional<fs::path>& make_below) {
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return std::unexpected(error);
  // What stands of the folder (links followed, as the check followed them) and what is missing.
  fs::path standing = folder;
  std::vector<std::string> missing;
  while (!fs::exists(standing, error)) {
    if (error) return std::unexpected(error);
    if (!standing.has_relative_path()) return failed(ENOENT);
    missing.push_back(standing.filename().string());
    standing = standing.parent_path();
  }
  const fs::path resolved = fs::canonical(standing, error);
  if (error) return std::unexpected(error);
  // Led out of the root since the check: by a link made meanwhile.
  if (!lies_within(resolved, canonical_root)) return failed(ELOOP);
  if (!missing.empty()) {
    if (!make_below) return failed(ENOENT);
    const fs::path base = fs::canonical(*make_below, error);
    if (error) return std::unexpected(error);
    if (!lies_within(resolved, base)) return failed(ENOENT);
  }
  util::UniqueFd held(::open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid()) return failed(errno);
  const fs::path below = resolved.lexically_relative(canonical_root);
  if (below != ".") {
    held = util::open_folder_beneath(held.get(), below.generic_string());
    if (!held.valid()) return failed(errno);
  }
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    held = util::make_folder_beneath(held.get(), name->c_str());
    if (!held.valid()) return failed(errno);
  }
  return CheckedFolder(std::move(held), folder);
}

}  // namespace mq::domain
