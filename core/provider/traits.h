#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/cloud_manifest.h"
#include "core/model/json_reader.h"
#include "core/result.h"

namespace mq::provider {

struct ProviderCapabilities {
  bool supports_batch_atomic_commit = false;
  bool supports_native_history = false;
  bool supports_concurrency_token = false;
  bool supports_direct_file_watch = false;

  // All four keys, always present.
  [[nodiscard]] model::json::Json to_json_value() const;
  bool operator==(const ProviderCapabilities&) const = default;
};

// The answer of the hosted file stores (Google Drive, Dropbox): they keep file history and
// check expected versions, but commit item by item and cannot watch files.
[[nodiscard]] ProviderCapabilities hosted_file_store_capabilities();

enum class ConnectionHealthState { Healthy, Degraded, Disconnected, Error };
[[nodiscard]] std::string_view to_string(ConnectionHealthState state);

struct ConnectionHealth {
  ConnectionHealthState state = ConnectionHealthState::Healthy;
  std::optional<std::string> message;    // left out when absent
  std::optional<uint64_t> latency_ms{};  // "latencyMs", left out when absent

  [[nodiscard]] model::json::Json to_json_value() const;
  bool operator==(const ConnectionHealth&) const = default;
};

// One item of a push batch.
struct UpsertChange {
  std::string relative_path;
  std::string content;  // bytes
  std::optional<std::string> expected_version;
  bool operator==(const UpsertChange&) const = default;
};
struct DeleteChange {
  std::string relative_path;
  std::optional<std::string> expected_version;
  bool operator==(const DeleteChange&) const = default;
};
using RemoteChange = std::variant<UpsertChange, DeleteChange>;

[[nodiscard]] const std::string& relative_path_of(const RemoteChange& change);

struct PushOutcome {
  std::vector<std::string> applied_paths;  // written and deleted alike, in batch order
  std::optional<std::string> new_revision;
  // Per uploaded file (its path as the change holds it), the content hash of the bytes the store
  // was seen to keep: its answer named exactly those bytes, or it read them back. A file the
  // store could not confirm is not listed, and the engine reads it back itself before it
  // records it as synchronised.
  std::map<std::string, std::string, std::less<>> kept_hashes;
  // When the batch wrote the manifest and the store changed its text on the way (GitHub records
  // blob ids in it): the id (model::manifest_text_id) of the text it holds. Otherwise the text
  // sent is the text held.
  std::optional<std::string> manifest_id{};
  bool operator==(const PushOutcome&) const = default;
};

// One Delete per path, in order, with no expected version.
[[nodiscard]] std::vector<RemoteChange> deletions_for_paths(const std::vector<std::string>& paths);

// Per change of the batch, whether it is a deletion whose name, case folded, is the name of an
// upload of the same batch: a rename that changes only letter case ("Review.mdc" to
// "review.mdc"). A store whose names fold case holds both as one file, so it deletes first and
// uploads after, or the deletion would remove the file just uploaded.
[[nodiscard]] std::vector<bool> deletions_under_uploads(const std::vector<RemoteChange>& changes);

// PROVIDER_ERROR with the message and no details: the error of a failed remote call.
[[nodiscard]] AppError provider_error(std::string message);

// The name of a project's manifest in its store, and of the lock file beside it with which the
// stores that write file by file keep two devices' pushes apart.
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kPushLockFileName = "manifest.json.lock";

// A push that lost the race with another device: the store's manifest is no longer the one the
// caller read, or another device is writing. Nothing of the manifest was written; the caller
// plans again on what the store now holds.
[[nodiscard]] AppError lost_push_race_error(std::string_view project_key, std::string_view why);

// A manifest that no reader could take back whole: its answer (`answer_bytes`, the text itself
// or the text as the store encodes it in its answer) is larger than the most of an answer the
// store's client reads (`answer_limit`). Written, it would stop every pass of every device at
// its first read of the manifest, with no pass left to make the project smaller, so a push
// refuses it before it writes anything: PROVIDER_ERROR, and nothing of the batch goes out.
[[nodiscard]] VoidResult require_manifest_answer_fits(std::string_view project_key, uint64_t answer_bytes,
                                                      uint64_t answer_limit);
// The same for a batch whose manifest ("manifest.json", by its normalised path) comes back as
// its text alone.
[[nodiscard]] VoidResult require_batch_manifest_answer_fits(std::string_view project_key,
                                                            const std::vector<RemoteChange>& changes,
                                                            uint64_t answer_limit);

// A write whose answer never came whole (AppError::answer_lost: it timed out, the connection was
// cut, the answer stopped halfway) is in doubt, not failed: the store may have carried it out,
// or may still. A store settles it by reading what it wrote back; until then nothing of it is
// recorded, and a push lock held for it is left to expire rather than released early, so that
// no other pass writes while the write may still land.
[[nodiscard]] bool is_in_doubt(const AppError& error);
// The error of a push that ended on a write still in doubt: PROVIDER_ERROR, answer lost.
[[nodiscard]] AppError write_in_doubt_error(std::string_view project_key, std::string_view relative_path,
                                            const AppError& cause);

// The prefix of the local-folder store's temporary files (the prefix and six random letters
// and digits): a leftover of a write killed before its rename carries it.
inline constexpr std::string_view kStoreTempPrefix = ".tmp";

// Whether a path the store holds is one of its own files (the manifest, the push lock, a
// leftover of a killed write, by its exact name shape) rather than a file of the project: a
// user's ".tmpl-review.md" is a project file.
[[nodiscard]] bool is_store_bookkeeping_path(std::string_view relative_path);

// A remote store. The operations block while they do their input and output; callers run
// them on worker threads. One store is used by one caller at a time.
//
// Writes of the manifest are conditional: a store remembers, per project, the manifest its last
// `read_manifest` saw (or that there was none), and a push whose batch holds "manifest.json"
// (and `write_manifest`) writes it only while the store still holds exactly that manifest, else
// fails with STALE_REMOTE_ERROR (`lost_push_race_error`). A store never read for the project
// writes unconditionally. Every upload is confirmed by the store's answer (a content hash, a
// checksum, a blob id or a re-read) before the push succeeds, so a base is only ever recorded
// for bytes the store has kept.
class StorageProvider {
 public:
  virtual ~StorageProvider() = default;

  [[nodiscard]] virtual ProviderCapabilities capabilities() const = 0;
  [[nodiscard]] virtual VoidResult connect() = 0;
  [[nodiscard]] virtual VoidResult disconnect() = 0;
  [[nodiscard]] virtual Result<ConnectionHealth> health_check() = 0;
  // Whether the store holds names that differ only in letter case ("Review.mdc", "review.mdc")
  // as one file. Its callers then never send two such names as two files, and the store applies
  // a case-only rename's deletion before its upload (deletions_under_uploads).
  [[nodiscard]] virtual bool folds_name_case() { return false; }
  [[nodiscard]] virtual Result<std::optional<model::CloudManifest>> read_manifest(std::string_view project_key) = 0;
  [[nodiscard]] virtual VoidResult write_manifest(std::string_view project_key,
                                                  const model::CloudManifest& manifest) = 0;
  [[nodiscard]] virtual Result<std::string> read_resource(std::string_view project_key,
                                                          std::string_view relative_path) = 0;
  // As read_resource, for a file whose manifest entry names `listed_hash`. A store that can hold
  // two files under one name in one folder (Google Drive: one put there by hand through the
  // service's own site, or left by an older build) answers the one that holds those bytes when
  // the one it reads first does not, instead of the same wrong bytes on every pass. The caller
  // still checks what it gets.
  [[nodiscard]] virtual Result<std::string> read_listed_resource(std::string_view project_key,
                                                                 std::string_view relative_path,
                                                                 std::string_view /*listed_hash*/) {
    return read_resource(project_key, relative_path);
  }
  // Tells the store that the caller is about to read these files of the project one after
  // another (the downloads of a pass), so a store that can read many files in one request may
  // read them ahead. Nothing fails here: each read_resource still gives its own answer.
  virtual void expect_reads(std::string_view /*project_key*/, const std::vector<std::string>& /*relative_paths*/) {}
  [[nodiscard]] virtual Result<PushOutcome> push_changes(std::string_view project_key,
                                                         const std::vector<RemoteChange>& changes) = 0;
  // As push_changes, for a batch whose "manifest.json" text is `manifest->to_json_pretty()`. A
  // store that keeps the manifests it parsed may keep this one for the text it wrote, so that
  // its next read need not parse that text again; the others push as push_changes does.
  [[nodiscard]] virtual Result<PushOutcome> push_changes_with_manifest(
      std::string_view project_key, const std::vector<RemoteChange>& changes,
      std::shared_ptr<const model::CloudManifest> /*manifest*/) {
    return push_changes(project_key, changes);
  }
  // Whether push_changes refuses a batch holding the manifest (STALE_REMOTE_ERROR) before it
  // writes any of the batch's files when the store's manifest is no longer the one this store
  // last read: a caller need not read the manifest again right before pushing to spare another
  // device's files. A store that writes files first and checks at the manifest answers false.
  [[nodiscard]] virtual bool checks_manifest_before_writing() const { return false; }
  [[nodiscard]] virtual VoidResult delete_resources(std::string_view project_key,
                                                    const std::vector<std::string>& relative_paths) = 0;
  // The relative paths of the files the store holds for the project, its own bookkeeping files
  // left out, in byte order: what a lost or damaged manifest is rebuilt from.
  [[nodiscard]] virtual Result<std::vector<std::string>> list_resources(std::string_view project_key);
  // Stores without a context store of their own keep these answers.
  [[nodiscard]] virtual Result<bool> is_context_store_initialized() { return false; }
  [[nodiscard]] virtual VoidResult initialize_context_store() { return {}; }
  [[nodiscard]] virtual Result<std::vector<std::string>> discover_workspaces() { return std::vector<std::string>(); }
};

}  // namespace mq::provider
