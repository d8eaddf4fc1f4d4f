#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/provider/client_config.h"
#include "core/provider/factory.h"
#include "core/provider/github/auth.h"
#include "core/provider/github/layout.h"
#include "core/provider/github/push.h"
#include "core/provider/keyring.h"
#include "core/provider/traits.h"

namespace mq::provider::github {

// True when branch `branch` holds ".marrowquill" at the repository root; false when the branch
// does not exist.
[[nodiscard]] Result<bool> github_has_sentinel(const GitHubClient& client, std::string_view token,
                                               const RepositoryName& repository, std::string_view branch);

// The store in a private GitHub repository: each project under "projects/{key}" on branch
// "main", read through the git data requests and written as one commit per batch. It keeps what
// it learnt from its own manifest reads (so its pushes can tell another device's newer manifest
// and skip downloads next time) and the last head it read: the files of one pass are downloaded
// from the tree the pass planned on, many text files per GraphQL request when the pass said
// which it will read (one blob request each for the others), and a later read of the head costs
// one request while the branch has not moved. A store lives for one operation (a pass, a restore, a
// preview), and a commit of its own drops the head it read.
class GitHubProvider final : public StorageProvider {
 public:
  [[nodiscard]] static GitHubProvider create(GitHubClient client, StoreArguments arguments,
                                             Sleeper sleep = real_sleeper(), TokenContext tokens = {});

  [[nodiscard]] bool is_connected() const { return connected_; }
  [[nodiscard]] const std::optional<std::string>& account_login() const { return account_login_; }

  ProviderCapabilities capabilities() const override;
  VoidResult connect() override;
  VoidResult disconnect() override;
  Result<ConnectionHealth> health_check() override;
  Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) override;
  VoidResult write_manifest(std::string_view project_key, const model::CloudManifest& manifest) override;
  Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
  void expect_reads(std::string_view project_key, const std::vector<std::string>& relative_paths) override;
  Result<PushOutcome> push_changes(std::string_view project_key, const std::vector<RemoteChange>& changes) override;
  VoidResult delete_resources(std::string_view project_key, const std::vector<std::string>& relative_paths) override;
  Result<std::vector<std::string>> list_resources(std::string_view project_key) override;
  Result<bool> is_context_store_initialized() override;
  VoidResult initialize_context_store() override;
  Result<std::vector<std::string>> discover_workspaces() override;

 private:
  GitHubProvider(GitHubClient client, StoreArguments arguments, Sleeper sleep, TokenContext tokens);

  struct Session {
    RepositoryName repository;
    std::string token;
  };
  // Connected, a well-formed target repository, an access token: in this order.
  [[nodiscard]] Result<Session> preamble() const;
  [[nodiscard]] Result<std::string> token() const;
  [[nodiscard]] Result<PushOutcome> commit(const Session& session, std::string_view project_key,
                                           const std::vector<RemoteChange>& changes,
                                           std::optional<std::string> message);
  // The branch head, reusing the last one read while the branch still points at it; remembered.
  [[nodiscard]] Result<std::optional<BranchHead>> read_head(const Session& session);
  // The same with the listing whole below `folder` even where GitHub cut it short; the head
  // remembered (and the blobs it names) is completed too, so later reads need not list again.
  [[nodiscard]] Result<std::optional<BranchHead>> read_head_below(const Session& session, std::string_view folder);

  struct KnownBlob {
    std::string sha;
    std::optional<uint64_t> size;
  };
  // The last head read, with the blob of each of its files (by repository path).
  struct KnownHead {
    BranchHead head;
    std::unordered_map<std::string, KnownBlob> blobs;
  };
  // A file a caller said it will read, with the blob the head names for it.
  struct ExpectedRead {
    std::string path;
    KnownBlob blob;
    bool asked = false;  // in a batch read already
  };
  // The bytes of a read file: from a batch read ahead when it holds them, else one blob request.
  [[nodiscard]] Result<std::string> read_blob(const Session& session, const std::string& path, const KnownBlob& blob);
  // Reads the expected file at `first` and the ones after it not read yet in one request.
  void read_ahead(const Session& session, size_t first);
  void forget_expected_reads();

  GitHubClient client_;
  std::string connection_id_;
  std::shared_ptr<CredentialStore> credentials_;
  std::string branch_;
  std::optional<std::string> target_repository_;
  std::optional<std::string> account_login_;
  bool connected_ = false;
  Sleeper sleep_;
  TokenContext tokens_;
  std::map<std::string, ProjectBaseline> baselines_;  // by project folder
  std::optional<KnownHead> known_head_;
  std::vector<ExpectedRead> expected_;
  std::unordered_map<std::string, size_t> expected_index_;   // repository path -> position
  std::unordered_map<std::string, std::string> read_ahead_;  // blob id -> bytes, until read
  std::shared_ptr<ManifestParseCache> manifest_cache_;
};

// The factory's entry for GitHub connections.
[[nodiscard]] GitHubConstructor github_store_constructor();

}  // namespace mq::provider::github
