#include "core/provider/github/push.h"

#include <fmt/format.h>

#include <thread>
#include <unordered_map>
#include <utility>

#include "core/checks/validation.h"
#include "core/model/cloud_manifest.h"
#include "core/provider/github/client.h"
#include "core/provider/github/first_commit.h"
#include "core/provider/github/whole_listing.h"
#include "core/util/content_hash.h"
#include "core/util/unicode.h"

namespace mq::provider::github {
namespace {

constexpr std::string_view kManifestName = "manifest.json";

// Text up to this size goes inside the tree request; larger files keep a blob request each.
constexpr size_t kInlineMaxBytes = 512 * 1024;
// What one tree request carries at most, so no request body comes near what GitHub accepts:
// a batch beyond it becomes several trees, each built on the one before.
constexpr size_t kTreeRequestMaxBytes = 4 * 1024 * 1024;
constexpr size_t kTreeRequestMaxEntries = 2000;

struct PendingEntry {
  std::string repository_path;
  std::optional<std::string> blob_sha;     // none: a deletion
  std::optional<std::string> inline_text;  // sent in the tree request; blob_sha is then its git id
};

// Text the tree request can carry as it is: valid UTF-8 (JSON strings hold nothing else) without
// NUL bytes, and small enough not to crowd the request.
bool travels_inline(std::string_view content) {
  return content.size() <= kInlineMaxBytes && content.find('\0') == std::string_view::npos &&
         util::is_valid_utf8(content);
}

model::CreateTreeEntry tree_entry(const PendingEntry& entry) {
  model::CreateTreeEntry out;
  out.path = entry.repository_path;
  if (entry.inline_text) {
    out.content = entry.inline_text;
  } else {
    out.sha = entry.blob_sha;
  }
  return out;
}

bool is_refusal(const AppError& error) {
  return error.code == ErrorCode::ConflictError || error.code == ErrorCode::StaleRemoteError;
}

AppError stale_manifest_error(std::string_view project_key) {
  return AppError(ErrorCode::StaleRemoteError,
                  fmt::format("The remote manifest of project '{}' was changed by another device while this push was "
                              "prepared; synchronise again",
                              project_key));
}

std::optional<std::string> normalised(std::string_view relative_path) {
  auto result = checks::validate_relative_path(relative_path);
  if (!result) return std::nullopt;
  return std::move(*result);
}

// The blob id to record for a manifest entry: the blob pushed in this batch for its path, or
// one the store verified, in both cases only when its content has the entry's hash.
std::optional<std::string> verified_blob_for(const model::ManifestResource& resource,
                                             const std::map<std::string, VerifiedBlob>& batch_blobs,
                                             const ProjectBaseline* baseline) {
  const auto in = [&](const std::map<std::string, VerifiedBlob>& blobs) -> std::optional<std::string> {
    const auto found = blobs.find(resource.relative_path);
    if (found == blobs.end() || !hash_names_digest(resource.hash, found->second.hash)) return std::nullopt;
    return found->second.blob_sha;
  };
  if (auto sha = in(batch_blobs)) return sha;
  if (baseline != nullptr) return in(baseline->verified_blobs);
  return std::nullopt;
}

// Records in the manifest's entries the git ids of blobs whose content is known to match, so a
// later manifest read skips downloading them. Text that is not a manifest is pushed unchanged.
std::string record_blob_ids(const std::string& manifest_text, const std::map<std::string, VerifiedBlob>& batch_blobs,
                            const ProjectBaseline* baseline) {
  auto manifest = model::CloudManifest::from_json(manifest_text);
  if (!manifest) return manifest_text;
  bool changed = false;
  for (auto& resource : manifest->tracked_resources) {
    const auto sha = verified_blob_for(resource, batch_blobs, baseline);
    if (!sha) continue;
    if (!resource.metadata || resource.metadata->is_null()) resource.metadata = model::json::Json::object();
    // Metadata of another shape belongs to whoever wrote it; it is left alone.
    if (!resource.metadata->is_object()) continue;
    auto& slot = (*resource.metadata)[std::string(kBlobShaKey)];
    if (slot.is_string() && slot.get<std::string>() == *sha) continue;
    slot = *sha;
    changed = true;
  }
  if (!changed) return manifest_text;
  auto text = manifest->to_json_pretty();
  return text ? std::move(*text) : manifest_text;
}

// GitHub's answer to a blob request, for text of this size: the text in base64 with a line break
// (written "\n" in the JSON) after every 60 characters, and room for the answer's other fields
// (the blob's id, its size, its address).
constexpr uint64_t kBlobAnswerFieldsBytes = 1024;
uint64_t blob_answer_bytes(uint64_t text_bytes) {
  const uint64_t encoded = (text_bytes + 2) / 3 * 4;
  return encoded + (encoded + 59) / 60 * 2 + kBlobAnswerFieldsBytes;
}

class BatchCommit {
 public:
  BatchCommit(const CommitTarget& target, const std::vector<RemoteChange>& changes, const CommitOptions& options)
      : target_(target), changes_(changes), options_(options) {}

  Result<PushOutcome> run() {
    MQ_TRY(validate_remote_paths(target_.project_key, changes_));
    folder_ = MQ_TRY(github_project_prefix(target_.project_key));
    const auto repository =
        MQ_TRY(get_github_repository(target_.client, target_.token, target_.repository.owner, target_.repository.name));
    if (!repository.is_private) return fail(public_repository_error(target_.repository.owner, target_.repository.name));
    MQ_TRY(prepare_entries());
    const std::string message = options_.message.value_or(
        fmt::format("Marrowquill sync: {} ({} changes)", target_.project_key, changes_.size()));

    std::optional<AppError> last_refusal;
    for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
      auto outcome = attempt_commit(message);
      if (outcome) return outcome;
      // A manifest planned on an older head cannot be rebuilt here: only a new plan can merge it.
      if (manifest_stale_ || !is_refusal(outcome.error())) return outcome;
      last_refusal = std::move(outcome.error());
      if (attempt + 1 < kCommitAttempts) options_.sleep(wait_after_refusal(attempt + 1));
    }
    return fail(std::move(*last_refusal));
  }

 private:
  // Entries are made once per call; every attempt builds its tree from them. Text goes inside
  // the tree request, with the git id of its bytes; anything else is uploaded as a blob now.
  VoidResult prepare_entries() {
    for (const auto& change : changes_) {
      applied_.push_back(relative_path_of(change));
      const std::string path = MQ_TRY(github_resource_path(target_.project_key, relative_path_of(change)));
      if (const auto* upsert = std::get_if<UpsertChange>(&change)) {
        const std::string relative = normalised(upsert->relative_path).value_or(upsert->relative_path);
        if (relative == kManifestName) {
          // Refused before any blob goes up; the text with its blob ids recorded is checked again.
          MQ_TRY_VOID(manifest_fits(upsert->content.size()));
          manifest_index_ = entries_.size();
          entries_.push_back({path, std::nullopt, std::nullopt});
          continue;
        }
        PendingEntry entry = MQ_TRY(upload_entry(path, upsert->content));
        batch_blobs_[relative] = {util::compute_content_hash(upsert->content), *entry.blob_sha};
        entries_.push_back(std::move(entry));
      } else {
        entries_.push_back({path, std::nullopt, std::nullopt});
      }
    }
    // The manifest is written last, once the blob ids of the batch's files are known.
    if (manifest_index_) {
      const auto& upsert = std::get<UpsertChange>(changes_[*manifest_index_]);
      const std::string text = record_blob_ids(upsert.content, batch_blobs_, options_.baseline);
      MQ_TRY_VOID(manifest_fits(text.size()));
      if (text != upsert.content) manifest_id_ = model::manifest_text_id(text);
      PendingEntry& entry = entries_[*manifest_index_];
      entry = MQ_TRY(upload_entry(entry.repository_path, text));
      manifest_path_ = entry.repository_path;
      written_manifest_blob_ = entry.blob_sha;
    }
    return {};
  }

  // A manifest is read back as a blob, whose answer the client reads only up to its limit.
  [[nodiscard]] VoidResult manifest_fits(uint64_t text_bytes) const {
    return require_manifest_answer_fits(target_.project_key, blob_answer_bytes(text_bytes),
                                        target_.client.transport->settings().max_response_body_bytes);
  }

  Result<PendingEntry> upload_entry(const std::string& path, std::string_view content) {
    if (travels_inline(content)) return PendingEntry{path, git_blob_id(content), std::string(content)};
    // The id first: a failure returning from inside the braces would leak the copied path.
    std::string sha = MQ_TRY(create_blob(content));
    return PendingEntry{path, std::move(sha), std::nullopt};
  }

  // A blob counts only when the id the service gives is the id of exactly these bytes.
  Result<std::string> create_blob(std::string_view content) {
    std::string sha = MQ_TRY(github_create_blob_starting_repository(target_.client, target_.token, target_.repository,
                                                                    target_.branch, content));
    if (sha != git_blob_id(content)) {
      return fail(provider_error("GitHub answered a blob upload with the id of other content"));
    }
    return sha;
  }

  Result<PushOutcome> attempt_commit(const std::string& message) {
    auto head = MQ_TRY(
        read_branch_head(target_.client, target_.token, target_.repository, target_.branch, options_.known_head));
    // A listing GitHub cut short cannot tell the manifest or a file of the project absent; the
    // project's folder is listed whole so the manifest check and the deletions see all of it.
    if (head) MQ_TRY_VOID(make_whole_below(target_.client, target_.token, target_.repository, *head, folder_));
    if (manifest_path_) MQ_TRY(check_manifest_unchanged(head));

    std::vector<PendingEntry*> sent;
    if (!head || find_item(head->listing, kSentinelPath) == nullptr) {
      if (!sentinel_) sentinel_ = MQ_TRY(upload_entry(std::string(kSentinelPath), kSentinelContent));
      sent.push_back(&*sentinel_);
    }
    const std::optional<ListingIndex> held = head ? std::optional<ListingIndex>(head->listing) : std::nullopt;
    for (auto& entry : entries_) {
      // Deleting a path the head does not hold makes GitHub refuse the whole tree; the path is
      // already gone, so the deletion is done.
      if (!entry.blob_sha && !holds_path(head, held, entry.repository_path, folder_)) continue;
      sent.push_back(&entry);
    }
    // Nothing left to change makes no commit; a branch without the sentinel still gets it.
    if (sent.empty()) {
      return PushOutcome{applied_, head ? std::optional<std::string>(head->commit_sha) : std::nullopt, kept_hashes(),
                         manifest_id_};
    }

    const auto& [client, token, repository, branch, key] = target_;
    const std::optional<std::string> base = head ? std::optional<std::string>(head->tree_sha) : std::nullopt;
    auto written = write_checked_tree(base, sent);
    if (!written && !head && is_empty_repository_error(written.error())) {
      // A repository without commits takes no tree: its first commit, the sentinel, goes
      // another way, and the batch then lands on it.
      MQ_TRY_VOID(github_start_empty_repository(client, token, repository, branch));
      return attempt_commit(message);
    }
    const std::string tree = MQ_TRY(std::move(written));
    std::vector<std::string> parents;
    if (head) parents.push_back(head->commit_sha);
    const std::string commit =
        MQ_TRY(create_git_commit(client, token, repository.owner, repository.name, message, tree, parents));
    auto moved = head ? update_git_ref(client, token, repository.owner, repository.name, branch, commit, false)
                      : create_git_ref(client, token, repository.owner, repository.name, branch, commit);
    if (!moved) MQ_TRY_VOID(settle_branch_move(moved.error(), commit));
    remember_commit();
    return PushOutcome{applied_, commit, kept_hashes(), manifest_id_};
  }

  // A branch move that failed without the service refusing it (no answer, one cut short, a
  // server error) may have been carried out: the branch, read back, tells. Pointing at the new
  // commit, the push is done; otherwise it is in doubt (a move that lands late is one GitHub
  // checked against the head it replaces, so it never goes over another device's commit).
  VoidResult settle_branch_move(const AppError& failure, const std::string& commit) const {
    if (failure.code != ErrorCode::ProviderError) return fail(failure);
    const auto& [client, token, repository, branch, key] = target_;
    auto ref = get_git_ref(client, token, repository.owner, repository.name, branch);
    if (ref && ref->object.sha == commit) return {};
    return fail(write_in_doubt_error(key, relative_path_of(changes_.back()), failure));
  }

  // The new tree, once the service is seen to hold every text sent inline as exactly its bytes
  // (the new tree's listing names the git id of those bytes). A text it kept otherwise (or that
  // a truncated listing cannot show) is uploaded as a blob of its own, whose answer confirms it,
  // and the tree is made again.
  Result<std::string> write_checked_tree(const std::optional<std::string>& base,
                                         const std::vector<PendingEntry*>& sent) {
    for (int round = 0;; ++round) {
      const std::string tree = MQ_TRY(write_tree(base, sent));
      const std::vector<PendingEntry*> unconfirmed = MQ_TRY(unconfirmed_inline(tree, sent));
      if (unconfirmed.empty()) return tree;
      if (round > 0) {
        return fail(provider_error(
            fmt::format("GitHub kept other bytes than were sent for '{}'", unconfirmed.front()->repository_path)));
      }
      for (PendingEntry* entry : unconfirmed) {
        MQ_TRY(create_blob(*entry->inline_text));
        entry->inline_text.reset();
      }
    }
  }

  // One tree request per slice of the entries that stays within the request budget, each on
  // the tree before; the last one is the batch's tree.
  Result<std::string> write_tree(std::optional<std::string> base, const std::vector<PendingEntry*>& sent) const {
    const auto& [client, token, repository, branch, key] = target_;
    std::vector<model::CreateTreeEntry> slice;
    size_t slice_bytes = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      const size_t bytes = sent[i]->repository_path.size() + (sent[i]->inline_text ? sent[i]->inline_text->size() : 0);
      slice.push_back(tree_entry(*sent[i]));
      slice_bytes += bytes;
      const bool last = i + 1 == sent.size();
      const size_t next_bytes = last ? 0 : sent[i + 1]->inline_text.value_or("").size();
      if (!last && slice.size() < kTreeRequestMaxEntries && slice_bytes + next_bytes <= kTreeRequestMaxBytes) continue;
      base = MQ_TRY(create_git_tree(client, token, repository.owner, repository.name, base, slice));
      slice.clear();
      slice_bytes = 0;
    }
    if (!base) return fail(provider_error("A GitHub tree was asked for without any entries"));
    return std::move(*base);
  }

  // The entries sent inline whose bytes the new tree's listing does not name.
  Result<std::vector<PendingEntry*>> unconfirmed_inline(const std::string& tree,
                                                        const std::vector<PendingEntry*>& sent) const {
    // A path sent twice ends as its last entry says; only that one can be in the tree.
    std::unordered_map<std::string_view, PendingEntry*> last_of_path;
    for (PendingEntry* entry : sent) last_of_path.insert_or_assign(entry->repository_path, entry);
    std::vector<PendingEntry*> inline_entries;
    for (PendingEntry* entry : sent) {
      if (entry->inline_text && last_of_path.at(entry->repository_path) == entry) inline_entries.push_back(entry);
    }
    if (inline_entries.empty()) return inline_entries;
    const auto& [client, token, repository, branch, key] = target_;
    const auto listing = MQ_TRY(get_git_tree(client, token, repository.owner, repository.name, tree, true));
    const ListingIndex index(listing);
    std::vector<PendingEntry*> unconfirmed;
    for (PendingEntry* entry : inline_entries) {
      const auto* item = index.find(entry->repository_path);
      if (item == nullptr || item->type != "blob" || item->sha != entry->blob_sha) unconfirmed.push_back(entry);
    }
    return unconfirmed;
  }

  // Every blob's id was checked against the id of exactly its bytes, so the commit keeps them.
  std::map<std::string, std::string, std::less<>> kept_hashes() const {
    std::map<std::string, std::string, std::less<>> kept;
    for (const auto& change : changes_) {
      const auto* upsert = std::get_if<UpsertChange>(&change);
      if (upsert == nullptr) continue;
      const auto blob = batch_blobs_.find(normalised(upsert->relative_path).value_or(upsert->relative_path));
      if (blob != batch_blobs_.end()) kept.emplace(upsert->relative_path, blob->second.hash);
    }
    return kept;
  }

  // A truncated listing cannot prove a path absent, so the deletion is then sent, unless the
  // listing was made whole below the project's folder.
  static bool holds_path(const std::optional<BranchHead>& head, const std::optional<ListingIndex>& held,
                         std::string_view path, std::string_view folder) {
    if (!head || !held) return false;
    if (!lists_whole_below(*head, folder)) return true;
    return held->find(path) != nullptr;
  }

  VoidResult check_manifest_unchanged(const std::optional<BranchHead>& head) {
    std::optional<std::string> current;
    if (head) {
      if (const auto* item = find_item(head->listing, *manifest_path_)) current = item->sha;
    }
    if (!planned_manifest_) {
      planned_manifest_ = options_.baseline != nullptr ? options_.baseline->manifest_blob : current;
    }
    if (*planned_manifest_ != current) {
      manifest_stale_ = true;
      return fail(stale_manifest_error(target_.project_key));
    }
    return {};
  }

  // The store's next push in the same run plans on what this one wrote.
  void remember_commit() {
    ProjectBaseline* baseline = options_.baseline;
    if (baseline == nullptr) return;
    if (written_manifest_blob_) baseline->manifest_blob = written_manifest_blob_;
    for (const auto& change : changes_) {
      const auto relative = normalised(relative_path_of(change));
      if (!relative) continue;
      if (std::holds_alternative<DeleteChange>(change)) baseline->verified_blobs.erase(*relative);
    }
    for (const auto& [path, blob] : batch_blobs_) baseline->verified_blobs[path] = blob;
  }

  const CommitTarget& target_;
  const std::vector<RemoteChange>& changes_;
  const CommitOptions& options_;
  std::vector<std::string> applied_;
  std::vector<PendingEntry> entries_;
  std::map<std::string, VerifiedBlob> batch_blobs_;
  std::string folder_;  // the project's folder in the repository
  std::optional<size_t> manifest_index_;
  std::optional<std::string> manifest_path_;
  std::optional<std::string> written_manifest_blob_;
  // The id of the manifest text committed, when it is not the text the caller sent.
  std::optional<std::string> manifest_id_;
  std::optional<PendingEntry> sentinel_;
  std::optional<std::optional<std::string>> planned_manifest_;
  bool manifest_stale_ = false;
};

}  // namespace

Sleeper real_sleeper() {
  return [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

std::chrono::milliseconds wait_after_refusal(int refused_attempt) {
  return std::chrono::milliseconds(50 * refused_attempt);
}

bool hash_names_digest(std::string_view manifest_hash, std::string_view hex_digest) {
  constexpr std::string_view kPrefix = "sha256:";
  if (manifest_hash.starts_with(kPrefix)) manifest_hash.remove_prefix(kPrefix.size());
  if (manifest_hash.size() != hex_digest.size()) return false;
  for (size_t i = 0; i < manifest_hash.size(); ++i) {
    const char c = manifest_hash[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != hex_digest[i]) return false;
  }
  return true;
}

const model::GitTreeItem* find_item(const model::GitTree& listing, std::string_view path) {
  for (const auto& item : listing.tree) {
    if (item.path == path) return &item;
  }
  return nullptr;
}

ListingIndex::ListingIndex(const model::GitTree& listing) {
  items_.reserve(listing.tree.size());
  for (const auto& item : listing.tree) items_.try_emplace(item.path, &item);
}

const model::GitTreeItem* ListingIndex::find(std::string_view path) const {
  const auto found = items_.find(path);
  return found == items_.end() ? nullptr : found->second;
}

Result<std::optional<BranchHead>> read_branch_head(const GitHubClient& client, std::string_view token,
                                                   const RepositoryName& repository, std::string_view branch,
                                                   const BranchHead* known) {
  auto ref = get_git_ref(client, token, repository.owner, repository.name, branch);
  if (!ref) {
    if (ref.error().code == ErrorCode::NotFound) return std::optional<BranchHead>();
    return fail(std::move(ref.error()));
  }
  if (known != nullptr && known->commit_sha == ref->object.sha) return std::optional<BranchHead>(*known);
  const auto commit = MQ_TRY(get_git_commit(client, token, repository.owner, repository.name, ref->object.sha));
  auto listing = MQ_TRY(get_git_tree(client, token, repository.owner, repository.name, commit.tree.sha, true));
  return std::optional<BranchHead>(BranchHead{ref->object.sha, commit.tree.sha, std::move(listing), {}});
}

Result<PushOutcome> github_commit_changes(const CommitTarget& target, const std::vector<RemoteChange>& changes,
                                          const CommitOptions& options) {
  if (changes.empty()) return PushOutcome{};
  return BatchCommit(target, changes, options).run();
}

}  // namespace mq::provider::github
