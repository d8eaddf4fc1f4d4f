/*
 * Collects the folders that hold a manifest by a recursive walk, in which one set of device and
 * inode pairs, shared by all levels, decides whether a folder is entered.
 */
#include "core/provider/icloud_drive/manifest_walk.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "core/util/unicode.h"

namespace mq::provider {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

bool folder_id(const std::filesystem::path& folder, FolderId& id) {
  struct stat info {};
  // stat follows links, so a link and its target folder give the same id.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  id = {info.st_dev, info.st_ino};
  return true;
}

std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::string text;
  for (const auto& component : path.lexically_relative(base)) {
    if (!text.empty()) text += '/';
    text += util::lossy_utf8(component.string());
  }
  return text;
}

void walk(const std::filesystem::path& folder, const std::filesystem::path& base, std::set<FolderId>& visited,
          std::vector<std::string>& out) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    const auto path = it->path();
    FolderId id;
    // Recorded before the descent, so a link inside the folder that leads back to it is refused. A
    // folder reachable by two paths is listed under the one met first.
    if (!folder_id(path, id) || !visited.insert(id).second) continue;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path / "manifest.json", ignored)) out.push_back(relative_text(path, base));
    walk(path, base, visited, out);
  }
}

}  // namespace

void collect_manifest_files(const std::filesystem::path& folder, const std::filesystem::path& base,
                            std::vector<std::string>& out) {
  std::set<FolderId> visited;
  FolderId start;
  // Without this, a link back to the start would be entered as a folder below it.
  if (folder_id(folder, start)) visited.insert(start);
  walk(folder, base, visited, out);
}

}  // namespace mq::provider
