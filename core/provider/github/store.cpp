/*
 * Stores context projects in a GitHub repository, one folder per project on a fixed branch, and
 * reads them back. An operation takes a session from preamble, reads the branch head with its
 * recursive listing, and finds files by path in that listing; the project writes all pass through
 * commit to github_commit_changes. State carries over between calls: the last head read, a
 * baseline per project folder left by read_manifest for the next commit, and texts fetched ahead
 * for read_resource. Hence the order is read_manifest, expect_reads, read_resource, then a push,
 * which drops the head and the texts read ahead.
 */
#include "core/provider/github/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/checks/validation.h"
#include "core/domain/path_safety.h"
#include "core/provider/github/client.h"
#include "core/provider/github/first_commit.h"
#include "core/provider/github/whole_listing.h"
#include "core/util/content_hash.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace mq::provider::github {
namespace {

constexpr std::string_view kInitializeMessage = kInitializeCommitMessage;
constexpr std::string_view kProjectsPrefix = "projects/";
constexpr std::string_view kManifestSuffix = "/manifest.json";
// Files read ahead in a batch: each at most this large (GitHub gives larger text cut short),
// and a batch's answer about this much text.
constexpr uint64_t kReadAheadMaxBlobBytes = 256 * 1024;
constexpr uint64_t kReadAheadMaxBatchBytes = 2 * 1024 * 1024;

// The match is case-sensitive, so a caller has to list a word in the spelling the message uses.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.contains(word); });
}

// Decides whether connect spends a token refresh on a failed user request. ProviderError is
// included, so a general failure of the service also leads to one refresh; other failures go
// straight back to the caller.
bool should_refresh_after_user_failure(const AppError& error) {
  return error.message.contains("invalid or expired token") || error.code == ErrorCode::SecurityViolation ||
         error.code == ErrorCode::ProviderError;
}

// Gives none for absent metadata, metadata that is not an object, and an id that is not a string.
// None never equals a listing's id, so fold then reads the file instead of taking it as unchanged.
std::optional<std::string> recorded_blob_sha(const model::ManifestResource& resource) {
  if (!resource.metadata || !resource.metadata->is_object()) return std::nullopt;
  const auto found = resource.metadata->find(std::string(kBlobShaKey));
  if (found == resource.metadata->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The blob id is recorded beside the origin so that, once this manifest is pushed, the next scan
// finds the id equal to the listing's and needs no download.
model::json::Json direct_edit_metadata(const std::string& blob_sha) {
  return model::json::Json{{"origin", "direct_remote_edit"}, {std::string(kBlobShaKey), blob_sha}};
}

// A path that parse finds no type for is still tracked, as a plain file.
model::ContextResourceType type_of_new_file(std::string_view relative_path) {
  auto parsed = model::ContextResourceType::parse(relative_path);
  return parsed ? std::move(*parsed) : model::ContextResourceType::file();
}

// Folds the files of the project folder into the manifest: files added or changed in the
// repository without passing through this application become entries marked as direct remote
// edits. Files whose recorded blob id matches the listing are known unchanged and not
// downloaded. The baseline learns every blob id whose content was checked.
class ManifestScan {
 public:
  // Keeps references to the manifest and the baseline and changes both in place, so they must
  // outlive the scan and must not be moved from until fold has returned.
  ManifestScan(const GitHubClient& client, std::string_view token, const RepositoryName& repository,
               model::CloudManifest& manifest, ProjectBaseline& baseline)
      : client_(client), token_(token), repository_(repository), manifest_(manifest), baseline_(baseline) {
    // The first entry of a path is the one that counts, as in the manifest's own lookups.
    positions_.reserve(manifest_.tracked_resources.size());
    for (size_t i = 0; i < manifest_.tracked_resources.size(); ++i) {
      positions_.try_emplace(manifest_.tracked_resources[i].relative_path, i);
    }
  }

  // True when at least one file of the project was seen.
  bool fold(const model::GitTree& listing, std::string_view scan_prefix) {
    // Runs in two passes: the listing alone settles the files whose recorded id still matches, and
    // the rest are collected and then read in batches.
    bool seen = false;
    std::vector<UnreadFile> unread;
    for (const auto& item : listing.tree) {
      // Folders and submodules carry object ids too, but only blobs are files: reading a folder
      // as a blob costs a request and would count an empty folder as a file.
      if (!item.path.starts_with(scan_prefix) || item.type != "blob") continue;
      // With the prefix "projects/demo/" (14 characters), "projects/demo/notes/a.md" becomes
      // "notes/a.md", the form in which the manifest keys its entries.
      std::string relative = item.path.substr(scan_prefix.size());
      // Skipped before seen is set: a folder holding nothing but these paths does not count as a
      // project with files.
      if (relative == "manifest.json" || domain::is_build_or_dependency_path(relative)) continue;
      if (!item.sha || item.sha->empty()) continue;
      // Set before the content is read, so a file whose blob cannot be fetched still shows that
      // the project exists.
      seen = true;
      const model::ManifestResource* existing = find_resource(relative);
      // Equal ids mean equal bytes, so the manifest's hash still holds and goes into the baseline
      // without a download.
      if (existing != nullptr && recorded_blob_sha(*existing) == *item.sha) {
        remember(relative, existing->hash, *item.sha);
        continue;
      }
      unread.push_back({std::move(relative), *item.sha, item.size});
    }
    // The files to read come a batch at a time, so only one batch's text is held at once.
    for (size_t first = 0; first < unread.size();) {
      // Each round moves forward by at least one file, because read_batch applies its byte limit
      // only once it has gathered a file; this is what ends the loop.
      const size_t end = read_batch(unread, first);
      for (size_t i = first; i < end; ++i) fold_file(unread[i].relative, unread[i].sha);
      batch_texts_.clear();
      first = end;
    }
    return seen;
  }

 private:
  struct UnreadFile {
    std::string relative;
    std::string sha;
    std::optional<uint64_t> size;
  };

  // Reads the text of the files from `first` on that fit one batch, and gives where the batch
  // ends. A failed batch read leaves each file to a blob request of its own.
  size_t read_batch(const std::vector<UnreadFile>& unread, size_t first) {
    std::vector<std::string> shas;
    uint64_t bytes = 0;
    size_t end = first;
    for (; end < unread.size() && shas.size() < kBlobBatchMaxObjects; ++end) {
      // An unknown size counts as one byte over the limit (262145), so such a file is left out of
      // the batch request.
      const uint64_t size = unread[end].size.value_or(kReadAheadMaxBlobBytes + 1);
      // A skipped file still lies between first and end, so fold handles it in this round and
      // blob_bytes fetches it by itself.
      if (size > kReadAheadMaxBlobBytes) continue;
      // Eight files of 256 KiB make exactly 2 MiB and still fit; a ninth would go over and starts
      // the next batch. The object limit can end a batch sooner.
      if (!shas.empty() && bytes + size > kReadAheadMaxBatchBytes) break;
      bytes += size;
      shas.push_back(unread[end].sha);
    }
    // Files with the same content share a blob id; sorting brings equal ids together so that
    // unique can drop the repeats and each blob is asked for once.
    std::sort(shas.begin(), shas.end());
    shas.erase(std::unique(shas.begin(), shas.end()), shas.end());
    if (shas.size() < 2) return end;  // one file costs one request either way
    if (auto texts = get_git_blob_texts(client_, token_, repository_.owner, repository_.name, shas)) {
      for (auto& [sha, text] : *texts) {
        // A blob answered without text is left out of the map, which sends blob_bytes to a single
        // request for it.
        if (text) batch_texts_.emplace(sha, std::move(*text));
      }
    }
    return end;
  }

  // The batch text is copied, not moved out, because another file of the same batch may have the
  // same blob id and need it too.
  Result<std::string> blob_bytes(const std::string& blob_sha) {
    if (const auto found = batch_texts_.find(blob_sha); found != batch_texts_.end()) return found->second;
    return get_git_blob(client_, token_, repository_.owner, repository_.name, blob_sha);
  }

  // The pointer is good only until put adds an entry, since growing the vector may move its
  // elements. Look the entry up again after that.
  model::ManifestResource* find_resource(const std::string& relative) {
    const auto found = positions_.find(relative);
    return found == positions_.end() ? nullptr : &manifest_.tracked_resources[found->second];
  }

  // The manifest's upsert, through the index: the entry of the path is replaced, or a new one
  // is added at the end.
  bool put(model::ManifestResource resource) {
    // A refused entry changes neither the manifest nor the index, and the callers then leave its
    // blob out of the baseline.
    if (!checks::validate_relative_path(resource.relative_path) || !checks::validate_sha256_hash(resource.hash)) {
      return false;
    }
    // The current size is the index a new entry will get: with three entries present, a new path
    // is mapped to 3 and then pushed there. For a known path try_emplace changes nothing and slot
    // holds the existing index.
    const auto [slot, added] = positions_.try_emplace(resource.relative_path, manifest_.tracked_resources.size());
    if (added) {
      manifest_.tracked_resources.push_back(std::move(resource));
    } else {
      manifest_.tracked_resources[slot->second] = std::move(resource);
    }
    manifest_.updated_at = util::now_utc();
    return true;
  }

  // Compares the content with the manifest and takes one of three ways: the same hash only teaches
  // the baseline, another hash replaces the entry, and a path without an entry gets a new one.
  void fold_file(const std::string& relative, const std::string& blob_sha) {
    model::ManifestResource* existing = find_resource(relative);
    // A blob that cannot be read leaves the file as the manifest has it.
    auto bytes = blob_bytes(blob_sha);
    if (!bytes) return;
    const std::string hash = util::compute_content_hash(*bytes);
    if (existing != nullptr) {
      // The content is as recorded and only the blob id was missing or different. The manifest
      // entry stays as it is; a later push writes the id into it from the baseline.
      if (hash_names_digest(existing->hash, hash)) {
        remember(relative, existing->hash, blob_sha);
        return;
      }
      // Starting from a copy keeps the fields that are not set below, such as the path and the
      // resource type.
      model::ManifestResource changed = *existing;
      changed.hash = hash;
      changed.size_bytes = bytes->size();
      changed.modified_at = util::now_utc();
      changed.metadata = direct_edit_metadata(blob_sha);
      // Made after the manifest that lists the file was written: decided on it.
      changed.based_on = manifest_.stored_id.id;
      if (put(std::move(changed))) remember(relative, hash, blob_sha);
      return;
    }
    auto resource =
        model::ManifestResource::create(relative, type_of_new_file(relative), hash, bytes->size(), util::now_utc());
    // A file for which no valid entry can be made stays out of the manifest, and the scan goes on
    // with the others.
    if (!resource) return;
    resource->metadata = direct_edit_metadata(blob_sha);
    resource->based_on = manifest_.stored_id.id;
    if (put(std::move(*resource))) remember(relative, hash, blob_sha);
  }

  // Stores the hash as bare lower-case digits, "sha256:AB12" as "ab12", because hash_names_digest
  // strips the prefix and folds the case of its first argument only; the baseline's hash is passed
  // as the second.
  void remember(const std::string& relative, const std::string& hash, const std::string& blob_sha) {
    constexpr std::string_view kPrefix = "sha256:";
    std::string digest = hash.starts_with(kPrefix) ? hash.substr(kPrefix.size()) : hash;
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    baseline_.verified_blobs[relative] = {std::move(digest), blob_sha};
  }

  const GitHubClient& client_;
  std::string_view token_;
  const RepositoryName& repository_;
  model::CloudManifest& manifest_;
  ProjectBaseline& baseline_;
  // Indexes rather than pointers, so they stay right when the vector grows. Entries must be added
  // through put and never removed or reordered during a scan.
  std::unordered_map<std::string, size_t> positions_;         // relative path -> index in the manifest
  std::unordered_map<std::string, std::string> batch_texts_;  // blob id -> bytes of the batch read
};

}  // namespace

// A branch that does not exist gives false, not an error; other failures to read the head are
// returned.
Result<bool> github_has_sentinel(const GitHubClient& client, std::string_view token, const RepositoryName& repository,
                                 std::string_view branch) {
  const auto head = MQ_TRY(read_branch_head(client, token, repository, branch));
  if (!head) return false;
  return MQ_TRY(find_held_item(client, token, repository, *head, kSentinelPath)).has_value();
}

GitHubProvider::GitHubProvider(GitHubClient client, StoreArguments arguments, Sleeper sleep, TokenContext tokens)
    : client_(std::move(client)),
      connection_id_(std::move(arguments.connection_id)),
      credentials_(std::move(arguments.credentials)),
      branch_(kStoreBranch),
      target_repository_(std::move(arguments.destination_path)),
      account_login_(std::move(arguments.account_name)),
      sleep_(std::move(sleep)),
      tokens_(std::move(tokens)),
      manifest_cache_(std::move(arguments.manifest_cache)) {}

GitHubProvider GitHubProvider::create(GitHubClient client, StoreArguments arguments, Sleeper sleep,
                                      TokenContext tokens) {
  return GitHubProvider(std::move(client), std::move(arguments), std::move(sleep), std::move(tokens));
}

// A batch can be called atomic because it ends as one commit, and its files appear on the branch
// only when the reference moves to that commit.
ProviderCapabilities GitHubProvider::capabilities() const {
  return ProviderCapabilities{.supports_batch_atomic_commit = true,
                              .supports_native_history = true,
                              .supports_concurrency_token = false,
                              .supports_direct_file_watch = false};
}

Result<std::string> GitHubProvider::token() const {
  return github_access_token(client_, connection_id_, *credentials_, tokens_);
}

// Proves the token by asking for its user. A failure that a new token might cure gets one refresh
// and one more request, with no further retry.
VoidResult GitHubProvider::connect() {
  if (connected_ && account_login_) return {};
  auto token = this->token();
  if (!token) token = MQ_TRY(load_github_credentials(connection_id_, *credentials_));
  auto user = get_github_user(client_, *token);
  if (!user) {
    if (!should_refresh_after_user_failure(user.error())) return fail(std::move(user.error()));
    auto refreshed = refresh_github_token(client_, connection_id_, *credentials_, tokens_);
    // When the refresh fails too, the caller hears the first failure, the one that made the
    // refresh necessary.
    if (!refreshed) return fail(std::move(user.error()));
    user = MQ_TRY(get_github_user(client_, *refreshed));
  }
  account_login_ = user->login;
  connected_ = true;
  return {};
}

// Clearing the flag makes preamble refuse later operations until connect succeeds again. Stored
// credentials are not touched here.
VoidResult GitHubProvider::disconnect() {
  connected_ = false;
  account_login_.reset();
  return {};
}

// Failures are reported as a health state and not as an error: without a token the answer is
// Disconnected with the token error's message.
Result<ConnectionHealth> GitHubProvider::health_check() {
  auto token = this->token();
  if (!token) return ConnectionHealth{ConnectionHealthState::Disconnected, token.error().message, std::nullopt};
  ConnectionHealth health = check_github_connection(client_, *token, target_repository_);
  if (health.state == ConnectionHealthState::Healthy || health.state == ConnectionHealthState::Degraded ||
      !health.message) {
    return health;
  }
  // Only a message that hints at the token is worth a refresh; any other unhealthy state is
  // returned as found. After a refresh the connection is checked once more, and that answer is
  // final.
  if (!contains_any(*health.message, {"expired", "failed", "401", "invalid", "Authentication"})) return health;
  auto refreshed = refresh_github_token(client_, connection_id_, *credentials_, tokens_);
  if (!refreshed) return health;
  return check_github_connection(client_, *refreshed, target_repository_);
}

// The flag and the repository name are checked before the token is asked for, so an unconnected or
// badly configured store fails without touching credentials.
Result<GitHubProvider::Session> GitHubProvider::preamble() const {
  if (!connected_) return fail(provider_error("GitHub provider is not connected"));
  auto repository = MQ_TRY(parse_target_repository(target_repository_));
  auto token = MQ_TRY(this->token());
  return Session{std::move(repository), std::move(token)};
}

// Gives the manifest with direct edits in the repository folded in; nothing is written back here.
// None means that the branch is missing, or that the folder has neither a manifest nor a file that
// counts.
Result<std::optional<model::CloudManifest>> GitHubProvider::read_manifest(std::string_view project_key) {
  const auto session = MQ_TRY(preamble());
  const std::string manifest_path = MQ_TRY(github_manifest_path(project_key));
  const std::string folder = MQ_TRY(github_project_prefix(project_key));
  const auto head = MQ_TRY(read_head_below(session, folder));
  if (!head) {
    // Planned on no manifest: a push must not write over one another device adds meanwhile.
    baselines_[folder] = ProjectBaseline{};
    return std::optional<model::CloudManifest>();
  }

  ProjectBaseline baseline;
  const model::GitTreeItem* manifest_item = find_item(head->listing, manifest_path);
  std::optional<model::CloudManifest> working;
  if (manifest_item != nullptr && manifest_item->sha) {
    // A blob id names the bytes: a manifest parsed from that blob before needs no download.
    const std::string repository = client_.api_base + '\n' + session.repository.owner + '/' + session.repository.name;
    working = find_parsed_manifest(manifest_cache_.get(), repository, project_key, manifest_item->sha);
    if (!working) {
      const std::string bytes = MQ_TRY(
          get_git_blob(client_, session.token, session.repository.owner, session.repository.name, *manifest_item->sha));
      if (!util::is_valid_utf8(bytes)) {
        return fail(AppError(ErrorCode::SerializationError,
                             "Invalid UTF-8 in remote manifest.json: invalid UTF-8 sequence in the manifest blob"));
      }
      working = MQ_TRY(model::CloudManifest::from_json(bytes));
      // Kept before the scan below alters working: the entry is filed under the blob id, so it has
      // to match that blob's bytes and not hold the folded edits.
      keep_parsed_manifest(manifest_cache_.get(), repository, project_key, manifest_item->sha, *working);
    }
    // The next push compares this id with the manifest at the head and fails as stale if another
    // device has replaced it.
    baseline.manifest_blob = manifest_item->sha;
  } else {
    // An empty manifest gives the scan something to fold files into. The baseline's manifest id
    // stays none, so a push also notices a manifest that turns up later.
    working = MQ_TRY(model::CloudManifest::create(project_key, std::nullopt, util::new_uuid_v4()));
  }

  ManifestScan scan(client_, session.token, session.repository, *working, baseline);
  const bool seen = scan.fold(head->listing, folder + "/");
  // Moved only after fold has finished, since the scan writes through a reference to it. It
  // replaces whatever an earlier read left for this folder.
  baselines_[folder] = std::move(baseline);
  if (manifest_item == nullptr && !seen) return std::optional<model::CloudManifest>();
  return working;
}

// Answers from the remembered head when that lists the path, without asking for the branch again.
// Otherwise the head is read afresh, which also sets the remembered head for later calls.
Result<std::string> GitHubProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
  const auto session = MQ_TRY(preamble());
  const std::string path = MQ_TRY(github_resource_path(project_key, relative_path));
  // The tree the caller planned on names the blob; its bytes are what that plan saw there.
  if (known_head_) {
    if (const auto found = known_head_->blobs.find(path); found != known_head_->blobs.end()) {
      const KnownBlob blob = found->second;
      return read_blob(session, path, blob);
    }
  }
  const std::string folder = MQ_TRY(github_project_prefix(project_key));
  const auto head = MQ_TRY(read_head_below(session, folder));
  // Without the branch no file can be read: that is what the caller hears, not that the file
  // is missing.
  if (!head) return fail(missing_branch_error(session.repository.owner, session.repository.name, branch_));
  const model::GitTreeItem* item = find_item(head->listing, path);
  if (item == nullptr || !item->sha) {
    return fail(
        AppError::not_found(fmt::format("Resource '{}' not found in remote repository at '{}'", relative_path, path)));
  }
  return get_git_blob(client_, session.token, session.repository.owner, session.repository.name, *item->sha);
}

// The three are cleared together: the index holds positions in expected_, and one left behind
// would point at the wrong file or past the end.
void GitHubProvider::forget_expected_reads() {
  expected_.clear();
  expected_index_.clear();
  read_ahead_.clear();
}

// Only notes which files will be asked for; the first read_resource among them starts the
// download. It needs a head read before, and without one the files are read one request at a time.
void GitHubProvider::expect_reads(std::string_view project_key, const std::vector<std::string>& relative_paths) {
  forget_expected_reads();
  if (!known_head_) return;
  for (const auto& relative : relative_paths) {
    auto path = github_resource_path(project_key, relative);
    // A path that cannot be mapped is passed over here; read_resource returns the error if the
    // file is asked for.
    if (!path) continue;
    const auto found = known_head_->blobs.find(*path);
    // Only text small enough for a batch answer is read ahead; the rest takes a request each.
    if (found == known_head_->blobs.end() || !found->second.size || *found->second.size > kReadAheadMaxBlobBytes) {
      continue;
    }
    // A repeated path keeps its first position. The key is copied here because the path itself is
    // moved into expected_ next.
    if (!expected_index_.try_emplace(*path, expected_.size()).second) continue;
    expected_.push_back({std::move(*path), found->second});
  }
}

// The blob id is compared because the head may have been read again after expect_reads; a file
// that has changed since then is fetched by its new id.
Result<std::string> GitHubProvider::read_blob(const Session& session, const std::string& path, const KnownBlob& blob) {
  const auto position = expected_index_.find(path);
  if (position != expected_index_.end() && expected_[position->second].blob.sha == blob.sha) {
    if (!expected_[position->second].asked) read_ahead(session, position->second);
    // Taking the text out frees its memory as soon as it is used, so reading the same blob again
    // costs a request.
    if (auto bytes = read_ahead_.extract(blob.sha)) return std::move(bytes.mapped());
  }
  return get_git_blob(client_, session.token, session.repository.owner, session.repository.name, blob.sha);
}

// Gathers files from the requested one onward, in the order expect_reads was given; that order
// should therefore follow the order of reading.
void GitHubProvider::read_ahead(const Session& session, size_t first) {
  std::vector<std::string> shas;
  // The views point at ids inside expected_, which must not grow or shrink while this set is in
  // use.
  std::unordered_set<std::string_view> in_batch;
  uint64_t bytes = 0;
  for (size_t i = first; i < expected_.size() && shas.size() < kBlobBatchMaxObjects; ++i) {
    ExpectedRead& expected = expected_[i];
    if (expected.asked) continue;
    const uint64_t size = expected.blob.size.value_or(0);
    // With 2,000,000 bytes gathered, a file of 100,000 would pass the limit of 2,097,152. It is
    // not marked as asked, so its own read starts the next batch.
    if (!shas.empty() && bytes + size > kReadAheadMaxBatchBytes) break;
    // Marked before the request is made, so a batch that fails is not tried again for each of its
    // files.
    expected.asked = true;
    bytes += size;
    // Two files of the same bytes share a blob; the second one's read takes a request.
    if (in_batch.insert(expected.blob.sha).second && !read_ahead_.contains(expected.blob.sha)) {
      shas.push_back(expected.blob.sha);
    }
  }
  // A batch that failed leaves each of its files to a blob request of its own, which is checked
  // against the manifest like any other.
  auto texts = get_git_blob_texts(client_, session.token, session.repository.owner, session.repository.name, shas);
  if (!texts) return;
  for (auto& [sha, text] : *texts) {
    if (text) read_ahead_.insert_or_assign(sha, std::move(*text));
  }
}

// The common way for all project writes. The baseline is handed over by pointer and updated by a
// successful commit, so the next push plans on the manifest this one wrote.
Result<PushOutcome> GitHubProvider::commit(const Session& session, std::string_view project_key,
                                           const std::vector<RemoteChange>& changes,
                                           std::optional<std::string> message) {
  const CommitTarget target{client_, session.token, session.repository, branch_, project_key};
  ProjectBaseline* baseline = nullptr;
  // A key that maps to no folder merely leaves the baseline out; github_commit_changes checks the
  // paths itself and returns the error.
  if (auto folder = github_project_prefix(project_key)) {
    if (const auto found = baselines_.find(*folder); found != baselines_.end()) baseline = &found->second;
  }
  // After a commit of its own the head read before is no longer the branch's: it is dropped, so
  // no later download takes a blob id from it.
  const std::optional<KnownHead> known = std::exchange(known_head_, std::nullopt);
  forget_expected_reads();
  // The options point into known, a local that lives until the commit returns. The old head can
  // still spare the first attempt a commit and tree read if the branch has not moved.
  return github_commit_changes(target, changes,
                               CommitOptions{std::move(message), baseline, sleep_, known ? &known->head : nullptr});
}

// Passes the remembered head along, so an unmoved branch costs only the reference request. The
// copy that comes back keeps the folders already made whole.
Result<std::optional<BranchHead>> GitHubProvider::read_head(const Session& session) {
  auto head = MQ_TRY(read_branch_head(client_, session.token, session.repository, branch_,
                                      known_head_ ? &known_head_->head : nullptr));
  if (!head) {
    // With the branch gone, no later read may take a blob id from the old head.
    known_head_.reset();
    return head;
  }
  KnownHead known{*head, {}};
  known.blobs.reserve(head->listing.tree.size());
  for (const auto& item : head->listing.tree) {
    // The first item of a path wins, as in every lookup of a listing.
    if (item.type == "blob" && item.sha) known.blobs.try_emplace(item.path, KnownBlob{*item.sha, item.size});
  }
  known_head_ = std::move(known);
  return head;
}

Result<std::optional<BranchHead>> GitHubProvider::read_head_below(const Session& session, std::string_view folder) {
  auto head = MQ_TRY(read_head(session));
  if (!head || lists_whole_below(*head, folder)) return head;
  // Safe to dereference because read_head has just set it. Completing the stored head, and not the
  // local copy, lets later calls find the folder already whole.
  BranchHead& known = known_head_->head;
  MQ_TRY_VOID(make_whole_below(client_, session.token, session.repository, known, folder));
  const std::string prefix = fmt::format("{}/", folder);
  for (const auto& item : known.listing.tree) {
    if (item.type == "blob" && item.sha && item.path.starts_with(prefix)) {
      // Adds the files the shortened listing lacked; paths already in the map keep their blob.
      known_head_->blobs.try_emplace(item.path, KnownBlob{*item.sha, item.size});
    }
  }
  return std::optional<BranchHead>(known);
}

VoidResult GitHubProvider::write_manifest(std::string_view project_key, const model::CloudManifest& manifest) {
  const auto session = MQ_TRY(preamble());
  // An invalid manifest is refused before anything is sent to the repository.
  MQ_TRY_VOID(manifest.validate());
  std::string text = MQ_TRY(manifest.to_json_pretty());
  const std::vector<RemoteChange> batch{UpsertChange{"manifest.json", std::move(text), std::nullopt}};
  // Sent as a batch of one change, so the privacy check, the retries and the check for another
  // device's manifest apply here as in push_changes.
  MQ_TRY(commit(session, project_key, batch, fmt::format("Update manifest for {}", project_key)));
  return {};
}

Result<PushOutcome> GitHubProvider::push_changes(std::string_view project_key,
                                                 const std::vector<RemoteChange>& changes) {
  const auto session = MQ_TRY(preamble());
  return commit(session, project_key, changes, std::nullopt);
}

VoidResult GitHubProvider::delete_resources(std::string_view project_key,
                                            const std::vector<std::string>& relative_paths) {
  const auto session = MQ_TRY(preamble());
  // Tested after preamble, so even an empty deletion fails on a store that is not connected.
  if (relative_paths.empty()) return {};
  MQ_TRY(commit(session, project_key, deletions_for_paths(relative_paths), std::nullopt));
  return {};
}

Result<std::vector<std::string>> GitHubProvider::list_resources(std::string_view project_key) {
  const auto session = MQ_TRY(preamble());
  const std::string folder = MQ_TRY(github_project_prefix(project_key));
  const std::string prefix = folder + "/";
  const auto head = MQ_TRY(read_head_below(session, folder));
  std::vector<std::string> paths;
  if (!head) return paths;
  for (const auto& item : head->listing.tree) {
    if (item.type != "blob" || !item.path.starts_with(prefix)) continue;
    std::string relative = item.path.substr(prefix.size());
    // Bookkeeping files and paths that do not pass validation are left out, so the listed paths
    // are valid relative paths.
    if (!is_store_bookkeeping_path(relative) && checks::validate_relative_path(relative)) {
      paths.push_back(std::move(relative));
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

Result<bool> GitHubProvider::is_context_store_initialized() {
  const auto session = MQ_TRY(preamble());
  return github_has_sentinel(client_, session.token, session.repository, branch_);
}

// Can be repeated: a branch that already has the sentinel is left alone. Otherwise the sentinel
// becomes a commit on the branch, or the first commit of a new one.
VoidResult GitHubProvider::initialize_context_store() {
  const auto session = MQ_TRY(preamble());
  // It may commit: the head read before would no longer be the branch's.
  known_head_.reset();
  const auto& [owner, name] = session.repository;
  const std::string& token = session.token;
  if (auto present = github_has_sentinel(client_, token, session.repository, branch_); present && *present) return {};
  const auto repository = MQ_TRY(get_github_repository(client_, token, owner, name));
  // Checked before the sentinel is uploaded, so a public repository receives nothing.
  if (!repository.is_private) return fail(public_repository_error(owner, name));
  auto sentinel_blob = create_git_blob(client_, token, owner, name, kSentinelContent);
  // A repository without commits takes no blob: its first commit, the sentinel, goes another way.
  if (!sentinel_blob && is_empty_repository_error(sentinel_blob.error())) {
    return github_start_empty_repository(client_, token, session.repository, branch_);
  }
  const std::string blob = MQ_TRY(std::move(sentinel_blob));
  // The blob does not depend on the head, so the entries are made once and every attempt builds
  // its tree from them.
  const auto entries = github_tree_entries({{std::string(kSentinelPath), blob}});

  std::optional<AppError> last_refusal;
  for (int attempt = 1; attempt <= kCommitAttempts; ++attempt) {
    // Read again in each attempt, because a refused move usually means that the branch has gained
    // a commit to build on.
    auto ref = get_git_ref(client_, token, owner, name, branch_);
    if (!ref && ref.error().code != ErrorCode::NotFound) return fail(std::move(ref.error()));
    VoidResult moved;
    if (ref) {
      const auto head = MQ_TRY(get_git_commit(client_, token, owner, name, ref->object.sha));
      // Building on the head's tree keeps the files already in the repository; without that base
      // the commit would hold the sentinel alone.
      const std::string tree = MQ_TRY(create_git_tree(client_, token, owner, name, head.tree.sha, entries));
      const std::string commit =
          MQ_TRY(create_git_commit(client_, token, owner, name, kInitializeMessage, tree, {ref->object.sha}));
      // The false means no force: GitHub refuses the move if another commit landed in between, and
      // that refusal leads to the next attempt.
      if (auto updated = update_git_ref(client_, token, owner, name, branch_, commit, false); !updated) {
        moved = fail(std::move(updated.error()));
      }
    } else {
      // The branch does not exist, so there is neither a base tree nor a parent, and the reference
      // is created instead of moved.
      const std::string tree = MQ_TRY(create_git_tree(client_, token, owner, name, std::nullopt, entries));
      const std::string commit = MQ_TRY(create_git_commit(client_, token, owner, name, kInitializeMessage, tree, {}));
      if (auto created = create_git_ref(client_, token, owner, name, branch_, commit); !created) {
        moved = fail(std::move(created.error()));
      }
    }
    if (moved) return {};
    // Only a conflict or a stale head can pass with a new attempt; any other failure is returned
    // at once.
    if (moved.error().code != ErrorCode::ConflictError && moved.error().code != ErrorCode::StaleRemoteError) {
      return moved;
    }
    last_refusal = std::move(moved.error());
    // Five refused attempts wait 50, 100, 150 and 200 ms, half a second in all; nothing is waited
    // for after the last.
    if (attempt < kCommitAttempts) sleep_(wait_after_refusal(attempt));
  }
  return fail(std::move(*last_refusal));
}

Result<std::vector<std::string>> GitHubProvider::discover_workspaces() {
  const auto session = MQ_TRY(preamble());
  // The trailing slash is cut off because read_head_below takes a folder name and adds the slash
  // itself.
  const auto head = MQ_TRY(read_head_below(session, kProjectsPrefix.substr(0, kProjectsPrefix.size() - 1)));
  std::vector<std::string> keys;
  if (!head) return keys;
  for (const auto& item : head->listing.tree) {
    const std::string_view path = item.path;
    // The shortest match is 9 + 14 + 1 = 24 characters, as in "projects/a/manifest.json". The 22
    // characters of "projects/manifest.json" would pass both tests below by sharing one slash, and
    // the length computed for the key would wrap below zero.
    if (path.size() < kProjectsPrefix.size() + kManifestSuffix.size() + 1) continue;
    if (!path.starts_with(kProjectsPrefix) || !path.ends_with(kManifestSuffix)) continue;
    // "projects/team/demo/manifest.json" has 32 characters, so 32 - 9 - 14 = 9 remain: the key
    // "team/demo", with its slash kept.
    keys.emplace_back(
        path.substr(kProjectsPrefix.size(), path.size() - kProjectsPrefix.size() - kManifestSuffix.size()));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The sleeper and the token context are not passed, so stores made this way run on create's
// defaults for both.
GitHubConstructor github_store_constructor() {
  return [](GitHubClient client, StoreArguments arguments) -> std::unique_ptr<StorageProvider> {
    return std::make_unique<GitHubProvider>(GitHubProvider::create(std::move(client), std::move(arguments)));
  };
}

}  // namespace mq::provider::github
