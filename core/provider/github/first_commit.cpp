/*
 * Gets a repository without commits to the point where git data requests work, and wraps blob
 * creation so that this happens on demand. The blob call is tried first; only the empty-repository
 * answer leads to the start sequence and a second try.
 */
#include "core/provider/github/first_commit.h"

#include "core/provider/github/client.h"

namespace mq::provider::github {

VoidResult github_start_empty_repository(const GitHubClient& client, std::string_view token,
                                         const RepositoryName& repository, std::string_view branch) {
  const auto& [owner, name] = repository;
  auto created =
      create_github_file(client, token, owner, name, kSentinelPath, kSentinelContent, kInitializeCommitMessage);
  // A conflict is not final here: another writer may have put the first commit in place, so the
  // branch lookup below decides.
  if (!created && created.error().code != ErrorCode::ConflictError) return fail(std::move(created.error()));
  auto ref = get_git_ref(client, token, owner, name, branch);
  if (ref) return {};
  if (ref.error().code != ErrorCode::NotFound) return fail(std::move(ref.error()));
  if (!created) return fail(std::move(created.error()));  // refused, and still no branch
  // The first commit went to a default branch of another name; the store's branch starts there
  // (unless another device made it in the meantime).
  auto started = create_git_ref(client, token, owner, name, branch, *created);
  // A conflict on creating the branch suggests that another writer made it first, so the lookup
  // below must find it before this counts as success.
  if (started || started.error().code != ErrorCode::ConflictError)
    return started ? VoidResult() : fail(std::move(started).error());
  MQ_TRY(get_git_ref(client, token, owner, name, branch));
  return {};
}

Result<std::string> github_create_blob_starting_repository(const GitHubClient& client, std::string_view token,
                                                           const RepositoryName& repository, std::string_view branch,
                                                           std::string_view content) {
  auto blob = create_git_blob(client, token, repository.owner, repository.name, content);
  // Success and unrelated errors return at once, so an ordinary upload costs one request.
  if (blob || !is_empty_repository_error(blob.error())) return blob;
  MQ_TRY_VOID(github_start_empty_repository(client, token, repository, branch));
  return create_git_blob(client, token, repository.owner, repository.name, content);
}

}  // namespace mq::provider::github
