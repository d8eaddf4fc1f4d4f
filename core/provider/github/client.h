#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/git_data_records.h"
#include "core/model/github_records.h"
#include "core/provider/client_config.h"
#include "core/provider/traits.h"
#include "core/result.h"

namespace mq::provider::github {

// The requests the GitHub store sends, one blocking call each. Every request carries
// "Authorization: Bearer {token}" with the token trimmed of white space, plus the client's
// default headers. Failures are AppErrors without details: ProviderError with a fixed text
// naming the step and a bounded excerpt of the answer, NotFound for a 404 on a read of a named
// object and for any request on a repository without commits, StaleRemoteError for a branch
// update refused with 409 or 422. A read (every GET, and the GraphQL batch read) is sent again
// after a server error, a rate limit that names its wait or a connection that broke off, a
// few times with growing pauses (the client's max_retries and pause); a write is sent once, as
// one whose answer was lost may have been carried out.

[[nodiscard]] Result<model::GitHubUser> get_github_user(const GitHubClient& client, std::string_view token);
[[nodiscard]] Result<model::GitHubRepo> get_github_repository(const GitHubClient& client, std::string_view token,
                                                              std::string_view owner, std::string_view repo);
[[nodiscard]] Result<model::RateLimitResponse> get_github_rate_limit(const GitHubClient& client,
                                                                     std::string_view token);

// A branch given as "refs/heads/main" (the prefix any number of times) names branch "main".
// Its NOT_FOUND, when the branch does not exist: "Git branch reference 'heads/main' not found
// for repo 'owner/name'".
[[nodiscard]] AppError missing_branch_error(std::string_view owner, std::string_view repo, std::string_view branch);
[[nodiscard]] Result<model::GitRef> get_git_ref(const GitHubClient& client, std::string_view token,
                                                std::string_view owner, std::string_view repo, std::string_view branch);
[[nodiscard]] Result<model::GitRef> create_git_ref(const GitHubClient& client, std::string_view token,
                                                   std::string_view owner, std::string_view repo,
                                                   std::string_view branch, std::string_view commit_sha);
[[nodiscard]] Result<model::GitRef> update_git_ref(const GitHubClient& client, std::string_view token,
                                                   std::string_view owner, std::string_view repo,
                                                   std::string_view branch, std::string_view commit_sha, bool force);

[[nodiscard]] Result<model::GitCommit> get_git_commit(const GitHubClient& client, std::string_view token,
                                                      std::string_view owner, std::string_view repo,
                                                      std::string_view sha);
// The new commit's sha.
[[nodiscard]] Result<std::string> create_git_commit(const GitHubClient& client, std::string_view token,
                                                    std::string_view owner, std::string_view repo,
                                                    std::string_view message, std::string_view tree_sha,
                                                    const std::vector<std::string>& parent_shas);

[[nodiscard]] Result<model::GitTree> get_git_tree(const GitHubClient& client, std::string_view token,
                                                  std::string_view owner, std::string_view repo, std::string_view sha,
                                                  bool recursive);
// The new tree's sha.
[[nodiscard]] Result<std::string> create_git_tree(const GitHubClient& client, std::string_view token,
                                                  std::string_view owner, std::string_view repo,
                                                  const std::optional<std::string>& base_tree_sha,
                                                  const std::vector<model::CreateTreeEntry>& entries);

// The blob's bytes, decoded from the answer's "utf-8" or "base64" content.
[[nodiscard]] Result<std::string> get_git_blob(const GitHubClient& client, std::string_view token,
                                               std::string_view owner, std::string_view repo, std::string_view sha);
// Where the GraphQL requests go: "{graphql_base}/graphql", or beside the REST base when no
// GraphQL base is set ("https://api.github.com/graphql", "https://host/api/graphql" for a REST
// base "https://host/api/v3").
[[nodiscard]] std::string github_graphql_url(const GitHubClient& client);

// Most blobs one batch read asks for: GitHub answers a GraphQL query within a time and node
// budget, and a batch of small text files stays well inside both.
inline constexpr size_t kBlobBatchMaxObjects = 100;

// Reads many blobs in one GraphQL request ("object(oid:)" per blob, at most
// kBlobBatchMaxObjects). Per asked id: its bytes when the service gave them whole as text and
// they are exactly the blob with that id; none when the service gave no text (binary, too
// large, truncated, no such object) or text of other bytes (text it re-encoded), so the caller
// reads that blob on its own. A refused request, an answer with "errors", or one that leaves
// out an asked blob fails the whole batch: a lying or failing answer never stands for bytes.
[[nodiscard]] Result<std::map<std::string, std::optional<std::string>>> get_git_blob_texts(
    const GitHubClient& client, std::string_view token, std::string_view owner, std::string_view repo,
    const std::vector<std::string>& blob_shas);

// The new blob's sha; the bytes travel as standard Base64.
[[nodiscard]] Result<std::string> create_git_blob(const GitHubClient& client, std::string_view token,
                                                  std::string_view owner, std::string_view repo,
                                                  std::string_view content);

// GitHub answers every git data request on a repository without commits with 409 "Git
// Repository is empty."; each request here turns that answer into NOT_FOUND with a message this
// recognises, so a reader sees no branch (an empty store) and a writer can start the repository.
[[nodiscard]] bool is_empty_repository_error(const AppError& error);

// Writes one new file through the contents endpoint, which unlike the git data requests works
// on a repository without commits; the commit lands on the repository's default branch. Gives
// the new commit's sha. 409 and 422 (the path exists, or the branch moved: another writer came
// first) are CONFLICT_ERROR.
[[nodiscard]] Result<std::string> create_github_file(const GitHubClient& client, std::string_view token,
                                                     std::string_view owner, std::string_view repo,
                                                     std::string_view path, std::string_view content,
                                                     std::string_view message);

// The blob content of an answer as bytes (encoding compared without regard to case).
[[nodiscard]] Result<std::string> decode_git_blob(const model::GitBlob& blob);

// The signed-in account's repositories: GitHub's first page of 100, most recently updated first.
[[nodiscard]] Result<std::vector<model::GitHubRepo>> list_github_user_repositories(const GitHubClient& client,
                                                                                   std::string_view token);
// Creates a repository of the signed-in account. A 422 (the name is taken or not accepted) is
// VALIDATION_ERROR naming the repository.
[[nodiscard]] Result<model::GitHubRepo> create_github_repository(const GitHubClient& client, std::string_view token,
                                                                 const model::GitHubCreateRepoRequest& request);

// Signed-in user, then the rate limit, then (for "owner/name") the repository and its push
// permission, one after another. Never fails: every failure becomes a state and a message, and
// the latency covers all requests sent.
[[nodiscard]] ConnectionHealth check_github_connection(const GitHubClient& client, std::string_view token,
                                                       const std::optional<std::string>& repository);

}  // namespace mq::provider::github
