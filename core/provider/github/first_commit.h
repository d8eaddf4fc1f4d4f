#pragma once

#include <string>
#include <string_view>

#include "core/provider/client_config.h"
#include "core/provider/github/layout.h"
#include "core/result.h"

namespace mq::provider::github {

// The message of the commit that makes a repository a context repository.
inline constexpr std::string_view kInitializeCommitMessage = "Marrowquill initialize context repository";

// Starts a repository that has no commits, on which every git data request is refused: the
// sentinel becomes its first commit through the contents endpoint, and the branch is created at
// that commit when the repository's default branch is another one. Another writer that started
// the repository meanwhile is no failure once the branch exists.
[[nodiscard]] VoidResult github_start_empty_repository(const GitHubClient& client, std::string_view token,
                                                       const RepositoryName& repository, std::string_view branch);

// The sha of a new blob of these bytes; a repository without commits is started first, since it
// takes no blob before.
[[nodiscard]] Result<std::string> github_create_blob_starting_repository(const GitHubClient& client,
                                                                         std::string_view token,
                                                                         const RepositoryName& repository,
                                                                         std::string_view branch,
                                                                         std::string_view content);

}  // namespace mq::provider::github
