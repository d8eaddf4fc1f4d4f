#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/git_data_records.h"
#include "core/provider/traits.h"
#include "core/result.h"

namespace mq::provider::github {

// The branch every GitHub store reads and writes; the repository's own default is never used.
inline constexpr std::string_view kStoreBranch = "main";
// The file at the repository root that marks it as a context repository of this application.
inline constexpr std::string_view kSentinelPath = ".marrowquill";
inline constexpr std::string_view kSentinelContent = "marrowquill-context-repo\nschema_version: 1\n";
// The metadata key of a manifest entry that holds the git id of the blob it describes.
inline constexpr std::string_view kBlobShaKey = "github_blob_sha";

struct RepositoryName {
  std::string owner;
  std::string name;
};

// "owner/repo", each name trimmed; exactly one "/" between two non-blank names.
[[nodiscard]] Result<RepositoryName> parse_target_repository(const std::optional<std::string>& target);
// "projects/{key}" with the trimmed, normalised key (a key holding "/" gives nested folders).
[[nodiscard]] Result<std::string> github_project_prefix(std::string_view project_key);
[[nodiscard]] Result<std::string> github_manifest_path(std::string_view project_key);
// The key's error wins over the relative path's.
[[nodiscard]] Result<std::string> github_resource_path(std::string_view project_key, std::string_view relative_path);
// Maps every change of a batch and returns the first refusal, before anything is sent.
[[nodiscard]] VoidResult validate_remote_paths(std::string_view project_key, const std::vector<RemoteChange>& changes);
// One "100644" blob entry per pair; an absent blob id deletes the path from the new tree.
[[nodiscard]] std::vector<model::CreateTreeEntry> github_tree_entries(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs);
[[nodiscard]] AppError public_repository_error(std::string_view owner, std::string_view name);

// The git object id of a blob holding these bytes (SHA-1 of "blob {size}\0{bytes}", lower-case
// hexadecimal), the id GitHub gives the same content, so it is known without a request.
[[nodiscard]] std::string git_blob_id(std::string_view bytes);

}  // namespace mq::provider::github
