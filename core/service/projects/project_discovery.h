#pragma once

#include "core/model/json_reader.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace mq::service {

// A git working folder found below a scan root, offered to the user for registration.
struct DiscoveredProject {
  std::string name;
  std::string local_path;  // canonical
  bool is_git = true;
  std::optional<std::string> git_remote_url;
  std::optional<std::string> canonical_identity;
  bool is_registered = false;

  // Keys in a fixed order, all present (absent texts as null).
  [[nodiscard]] model::json::Json to_json_value() const;

  bool operator==(const DiscoveredProject&) const = default;
};

inline constexpr std::uint32_t kDefaultDiscoveryDepth = 3;
inline constexpr std::uint32_t kMaxDiscoveryDepth = 5;

// The root itself when it is a git folder (nothing below it is searched), else the git
// folders below it, depth first in listing order, never entering git, hidden, build or
// dependency folders nor following symbolic links. The depth is clamped to 1 through 5.
[[nodiscard]] Result<std::vector<DiscoveredProject>> discover_project_folders(
    const std::filesystem::path& root, std::uint32_t depth, const std::vector<std::string>& registered_paths);

// One level of the walk: appends what it finds under the folder. Folders that cannot be
// listed or resolved are skipped silently.
void walk_project_folders(const std::filesystem::path& folder, std::uint32_t current_depth,
                          std::uint32_t effective_depth, const std::unordered_set<std::string>& registered,
                          std::vector<DiscoveredProject>& found);

}  // namespace mq::service
