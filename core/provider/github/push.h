#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/git_data_records.h"
#include "core/provider/client_config.h"
#include "core/provider/github/layout.h"
#include "core/provider/traits.h"
#include "core/result.h"

namespace mq::provider::github {

// Waits between refused branch updates; tests record the waits instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
[[nodiscard]] Sleeper real_sleeper();

inline constexpr int kCommitAttempts = 5;
// The wait after refused attempt n (counted from 1): n × 50 ms.
[[nodiscard]] std::chrono::milliseconds wait_after_refusal(int refused_attempt);

// A blob id known to hold the content with this hash.
struct VerifiedBlob {
  std::string hash;
  std::string blob_sha;
};

// What a store learnt of one project from its last manifest read, and keeps up to date with its
// own pushes: the manifest blob the caller planned on, so a push notices another device's newer
// manifest, and the blob ids whose content was checked, so the pushed manifest can record them
// and the next read need not download those files again.
struct ProjectBaseline {
  std::optional<std::string> manifest_blob;            // none: the head held no manifest
  std::map<std::string, VerifiedBlob> verified_blobs;  // normalised relative path ->
};

// The head of a branch with its recursive listing.
struct BranchHead {
  std::string commit_sha;
  std::string tree_sha;
  model::GitTree listing;
  // Folders below which a listing GitHub cut short was made whole (see whole_listing.h).
  std::vector<std::string> whole_folders;
};
// Reference, commit, recursive tree; none when the branch does not exist (the reference read
// answers NOT_FOUND). Every other failure is returned. The reference is always read afresh; when
// it still names the commit of `known` (a head read before), that head is the answer without
// reading the commit and tree again: a commit's id fixes its tree and every file in it.
[[nodiscard]] Result<std::optional<BranchHead>> read_branch_head(const GitHubClient& client, std::string_view token,
                                                                 const RepositoryName& repository,
                                                                 std::string_view branch,
                                                                 const BranchHead* known = nullptr);
// The first listing item with exactly this path, none without one.
[[nodiscard]] const model::GitTreeItem* find_item(const model::GitTree& listing, std::string_view path);

// A listing's items by path, for looking up many paths in one listing (the first item of a path
// wins, as with find_item). It points into the listing, which must outlive it.
class ListingIndex {
 public:
  explicit ListingIndex(const model::GitTree& listing);
  [[nodiscard]] const model::GitTreeItem* find(std::string_view path) const;

 private:
  std::unordered_map<std::string_view, const model::GitTreeItem*> items_;
};

struct CommitTarget {
  const GitHubClient& client;
  std::string_view token;
  const RepositoryName& repository;
  std::string_view branch;
  std::string_view project_key;
};

struct CommitOptions {
  std::optional<std::string> message;  // none: "Marrowquill sync: {key} ({n} changes)"
  // The project's baseline from a manifest read, if the caller made one; updated after a commit.
  ProjectBaseline* baseline = nullptr;
  Sleeper sleep = real_sleeper();
  // A head the caller read before, reused when the branch still points at it.
  const BranchHead* known_head = nullptr;
};

// Writes the batch as one commit on the branch: blobs, one tree on the head's tree, one commit
// with the head as its only parent, the branch moved without force. A refused move is retried
// on the new head up to five attempts. Deletions of paths the attempt's head does not hold are
// dropped (they still count as applied), and when nothing is left to change no commit is made;
// the sentinel a branch lacks is always a change, so such a batch still commits it.
// A batch holding the manifest fails with STALE_REMOTE_ERROR when the head's manifest is no
// longer the one the batch was planned on, so the sync plans again instead of writing over
// another device's manifest.
[[nodiscard]] Result<PushOutcome> github_commit_changes(const CommitTarget& target,
                                                        const std::vector<RemoteChange>& changes,
                                                        const CommitOptions& options);

// True when a manifest hash ("sha256:" prefix or not, any case) names these lower-case hex digits.
[[nodiscard]] bool hash_names_digest(std::string_view manifest_hash, std::string_view hex_digest);

}  // namespace mq::provider::github
