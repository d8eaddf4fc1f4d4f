#include "core/provider/dropbox/push.h"

#include <fmt/format.h>

#include <mutex>

#include "core/domain/validation.h"
#include "core/provider/dropbox/auth.h"
#include "core/provider/dropbox/client.h"

namespace mq::provider::dropbox {
namespace {

// The remote state as the error shows it: Some("rev") or None.
std::string debug_revision(const std::optional<std::string>& rev) {
  if (!rev) return "None";
  std::string quoted = "Some(\"";
  for (const char c : *rev) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted += "\")";
  return quoted;
}

AppError stale_revision(std::string_view relative_path, std::string_view expected,
                        const std::optional<std::string>& remote) {
  return AppError(ErrorCode::ConflictError,
                  fmt::format("Stale remote revision for '{}': expected '{}', but remote is rev='{}'", relative_path,
                              expected, debug_revision(remote)));
}

struct BatchContext {
  std::string_view token;
  std::string_view root_path;
  std::string_view project_key;
  const DropboxConfig& config;
  RevisionCache& cache;
};

// The latest revision after the upload.
Result<std::optional<std::string>> apply_upsert(const BatchContext& batch, const UpsertChange& change) {
  const std::string remote = MQ_TRY(dropbox_remote_path(batch.root_path, batch.project_key, change.relative_path));
  DropboxWriteMode mode = DropboxWriteMode::overwrite();
  if (const auto& expected = change.expected_version) {
    const auto cached = batch.cache.get(batch.project_key);
    const auto current = MQ_TRY(dropbox_get_metadata(batch.config, batch.token, remote));
    if (!current) {
      if (cached != expected) return fail(stale_revision(change.relative_path, *expected, std::nullopt));
    } else {
      const std::string rev = current->rev.value_or("");
      if (rev != *expected && cached != expected) return fail(stale_revision(change.relative_path, *expected, rev));
      mode = DropboxWriteMode::update(rev);
    }
  }
  const auto stored = MQ_TRY(dropbox_upload_file(batch.config, batch.token, remote, change.content, mode));
  return stored.rev;
}

VoidResult apply_delete(const BatchContext& batch, const DeleteChange& change) {
  const std::string remote = MQ_TRY(dropbox_remote_path(batch.root_path, batch.project_key, change.relative_path));
  const auto& expected = change.expected_version;
  if (!expected) return dropbox_delete_file(batch.config, batch.token, remote, std::nullopt);
  const auto current = MQ_TRY(dropbox_get_metadata(batch.config, batch.token, remote));
  const auto cached = batch.cache.get(batch.project_key);
  if (!current) {
    if (cached == expected) return {};  // already gone, as this store last left it
    return fail(ErrorCode::ConflictError,
                fmt::format("Stale remote version token for '{}': file already deleted", change.relative_path));
  }
  const std::string rev = current->rev.value_or("");
  if (rev != *expected && cached != expected) return fail(stale_revision(change.relative_path, *expected, rev));
  return dropbox_delete_file(batch.config, batch.token, remote, rev);
}

}  // namespace

std::optional<std::string> RevisionCache::get(std::string_view project_key) const {
  std::shared_lock lock(mutex_);
  const auto found = revisions_.find(project_key);
  if (found == revisions_.end()) return std::nullopt;
  return found->second;
}

void RevisionCache::set(std::string_view project_key, std::string revision) {
  std::unique_lock lock(mutex_);
  revisions_.insert_or_assign(std::string(project_key), std::move(revision));
}

void RevisionCache::clear() {
  std::unique_lock lock(mutex_);
  revisions_.clear();
}

Result<PushOutcome> dropbox_push_batch(std::string_view token, std::string_view root_path, std::string_view project_key,
                                       const std::vector<RemoteChange>& changes, const DropboxConfig& config,
                                       RevisionCache& revision_cache) {
  if (changes.empty()) return PushOutcome{};
  for (const auto& change : changes) MQ_TRY(domain::validate_relative_path(relative_path_of(change)));

  const BatchContext batch{token, root_path, project_key, config, revision_cache};
  PushOutcome outcome;
  std::optional<std::string> latest;
  for (const auto& change : changes) {
    if (const auto* upsert = std::get_if<UpsertChange>(&change)) {
      latest = MQ_TRY(apply_upsert(batch, *upsert));
    } else {
      MQ_TRY_VOID(apply_delete(batch, std::get<DeleteChange>(change)));
    }
    outcome.applied_paths.push_back(relative_path_of(change));
  }
  if (latest) revision_cache.set(project_key, *latest);
  outcome.new_revision = std::move(latest);
  return outcome;
}

}  // namespace mq::provider::dropbox
