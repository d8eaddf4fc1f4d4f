#include "core/service/projects/project_discovery.h"

#include "core/domain/git.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace mq::service {
namespace {

namespace fs = std::filesystem;

// Folders that hold tools, builds or dependencies, never a project the user keeps.
constexpr std::array<std::string_view, 7> kSkippedNames = {"dist",   "venv",        "build",       "target",
                                                           "vendor", "__pycache__", "node_modules"};

bool skipped_name(std::string_view name) {
  return name.starts_with('.') || std::ranges::find(kSkippedNames, name) != kSkippedNames.end();
}

std::string folder_name(const fs::path& canonical) {
  const std::string name = canonical.filename().native();
  return name.empty() ? "project" : util::lossy_utf8(name);
}

DiscoveredProject discovered(const fs::path& canonical, const domain::GitMetadata& git,
                             const std::unordered_set<std::string>& registered) {
  DiscoveredProject project;
  project.name = folder_name(canonical);
  project.local_path = util::lossy_utf8(canonical.native());
  project.git_remote_url = git.remote_url;
  project.canonical_identity = git.canonical_identity;
  project.is_registered = registered.contains(project.local_path);
  return project;
}

}  // namespace

model::json::Json DiscoveredProject::to_json_value() const {
  model::json::Json out = model::json::Json::object();
  out["name"] = name;
  out["localPath"] = local_path;
  out["isGit"] = is_git;
  out["gitRemoteUrl"] = model::json::nullable(git_remote_url);
  out["canonicalIdentity"] = model::json::nullable(canonical_identity);
  out["isRegistered"] = is_registered;
  return out;
}

Result<std::vector<DiscoveredProject>> discover_project_folders(const fs::path& root, std::uint32_t depth,
                                                                const std::vector<std::string>& registered_paths) {
  std::error_code error;
  const auto status = fs::status(root, error);
  if (error || !fs::exists(status)) {
    return fail(AppError::validation(fmt::format("Directory does not exist: {}", root.string())));
  }
  if (!fs::is_directory(status)) {
    return fail(AppError::validation(fmt::format("Path is not a directory: {}", root.string())));
  }
  const fs::path canonical = fs::canonical(root, error);
  if (error) {
    return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize path {}: {}", root.string(), error.message()));
  }
  const std::unordered_set<std::string> registered(registered_paths.begin(), registered_paths.end());

  auto git = domain::read_git_metadata(canonical);
  if (git && *git) return std::vector<DiscoveredProject>{discovered(canonical, **git, registered)};

  std::vector<DiscoveredProject> found;
  walk_project_folders(canonical, 1, std::clamp<std::uint32_t>(depth, 1, kMaxDiscoveryDepth), registered, found);
  return found;
}

void walk_project_folders(const fs::path& folder, std::uint32_t current_depth, std::uint32_t effective_depth,
                          const std::unordered_set<std::string>& registered, std::vector<DiscoveredProject>& found) {
  if (current_depth > effective_depth) return;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const fs::directory_entry& entry = *it;
    std::error_code entry_error;
    // The entry's own type: a link to a folder is not followed.
    const auto type = entry.symlink_status(entry_error).type();
    if (entry_error || type != fs::file_type::directory) continue;
    if (skipped_name(entry.path().filename().native())) continue;
    const fs::path canonical = fs::canonical(entry.path(), entry_error);
    if (entry_error) continue;
    auto git = domain::read_git_metadata(canonical);
    if (git && *git) {
      found.push_back(discovered(canonical, **git, registered));
      continue;
    }
    if (current_depth < effective_depth) {
      walk_project_folders(canonical, current_depth + 1, effective_depth, registered, found);
    }
  }
}

}  // namespace mq::service
