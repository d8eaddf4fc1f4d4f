#include "core/service/sync/sync_pass.h"

#include "core/domain/context_scan.h"
#include "core/domain/file_stamp.h"
#include "core/domain/file_writer.h"
#include "core/domain/folded_names.h"
#include "core/domain/local_file_probe.h"
#include "core/domain/path_safety.h"
#include "core/domain/project_root.h"
#include "core/domain/sync_path_policy.h"
#include "core/domain/sync_planner.h"
#include "core/domain/synced_file.h"
#include "core/logging/logger.h"
#include "core/model/context_resource.h"
#include "core/model/file_state.h"
#include "core/provider/http/store_error_text.h"
#include "core/service/app/conflict_notice.h"
#include "core/service/context/context_enrolment.h"
#include "core/service/sync/incoming_selection.h"
#include "core/service/sync/kept_copy.h"
#include "core/service/sync/listing_manifest.h"
#include "core/service/sync/manifest_lineage.h"
#include "core/service/sync/store_loss.h"
#include "core/service/sync/sync_planning.h"
#include "core/service/sync/sync_run_result.h"
#include "core/service/sync/sync_service.h"
#include "core/service/sync/sync_snapshot.h"
#include "core/service/sync/upload_confirmation.h"
#include "core/service/sync/writer_leftovers.h"
#include "core/storage/repository/context_resource_repository.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/reconciliation_decision_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/batch_flush.h"
#include "core/util/content_hash.h"
#include "core/util/file_ops.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <span>
#include <thread>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using model::CommitResult;
using model::SyncActivityStatus;
using model::SyncPlan;

using model::kManifestFile;
constexpr std::string_view kCloudOnlyMessage =
    "Cannot synchronize cloud-only workspace without a local folder binding on this device.";
constexpr std::string_view kUpToDate = "Project is up to date (no changes to sync)";
constexpr std::string_view kConflictHalt = "Sync halted due to conflicts with remote storage";

constexpr std::string_view kPassLogTarget = "marrowquill_core::service::sync_pass";

const logging::Logger& pass_log() {
  static const logging::Logger logger = logging::logger(kPassLogTarget);
  return logger;
}

// A file placed in the push, with the hash and size of exactly the bytes sent and the
// signature of the file they were read from.
struct Upload {
  std::string relative_path;
  std::string hash;
  uint64_t size_bytes = 0;
  domain::FileSignature read_from;
};

// An applied download, as its file state records it, with what the file held right after it.
struct Download {
  std::string relative_path;
  std::string remote_hash;
  std::optional<std::string> remote_version_id;
  domain::StampedHash written;
};

// How long the downloads written without their own flushes wait for one flush and one record
// of them all: a pass killed meanwhile forgets at most these.
constexpr std::chrono::milliseconds kDownloadRecordInterval{250};

// How often a pass that lost the race with another device's push plans again before it gives
// up until the next run, and how long it first lets the other push finish.
constexpr int kPassAttempts = 3;
constexpr std::chrono::milliseconds kFirstReplanWait{50};

constexpr std::string_view kRebuildOffer =
    "Rebuild the manifest from the files the store holds (rebuild from the cloud manifest) to synchronise again";

std::optional<std::string> refusal_text(std::string_view relative_path) {
  const auto refusal = domain::sync_path_refusal(relative_path);
  if (!refusal) return std::nullopt;
  return std::string(domain::describe_sync_path_refusal(*refusal));
}

bool has_work(const SyncPlan& plan) {
  return !plan.uploads.empty() || !plan.downloads.empty() || !plan.remote_deletions.empty() ||
         !plan.local_deletions.empty();
}

bool has_incoming_changes(const SyncPlan& plan) {
  return !plan.downloads.empty() || !plan.local_deletions.empty();
}

// The bytes the snapshot read of a file to upload, while the file is still what was read then
// (unchanged_scanned_file); otherwise none, and the file is read again.
std::optional<domain::LocalFileBytes> take_scanned_bytes(domain::ProbeFolders& looks, std::string_view relative_path,
                                                         domain::ScannedBytes::Files& scanned) {
  const auto found = scanned.find(std::string(relative_path));
  if (found == scanned.end()) return std::nullopt;
  domain::ScannedBytes::File file = std::move(found->second);
  scanned.erase(found);
  return domain::unchanged_scanned_file(looks, relative_path, std::move(file), domain::kSyncedFileMaxBytes);
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// Whether the file at the path still has the signature of the bytes uploaded: one lstat, as
// the pass looks at every uploaded file again under the database lock.
bool unchanged_since_read(const fs::path& root, std::string_view relative_path,
                          const domain::FileSignature& read_from) {
  struct stat info {};
  const fs::path file = root / fs::path(std::string(relative_path));
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && domain::file_signature(info) == read_from;
}

// Everything one pass knows about its project, and its steps in order.
class SyncPass {
 public:
  SyncPass(const std::optional<std::string>& trigger, CoreServiceContainer& container, const model::Project& project,
           provider::StorageProvider& store, bool last_attempt)
      : container_(container),
        project_(project),
        store_(store),
        key_(project_store_key(project)),
        root_(project.local_path.value_or("")),
        label_(sync_trigger_label(trigger)),
        display_name_(project.display_name()),
        last_attempt_(last_attempt) {}

  Result<CommitResult> run();

 private:
  VoidResult read_remote();
  VoidResult rebuild_from_listing();
  VoidResult follow_lineage(LocalSyncSnapshot& snapshot);
  void tell_lineage_once(const LocalSyncSnapshot& snapshot);
  VoidResult mark_lost_versions(const std::vector<std::string>& lost, const LineageJudgement& judgement);
  // The record with this push's writes in doubt, saved before it is sent: a pass killed while a
  // write may still land leaves them known.
  void remember_writes_in_doubt();
  void forget_writes_in_doubt();
  [[nodiscard]] const model::CloudManifest* known_after() const;
  [[nodiscard]] std::optional<std::string> known_id_after() const;
  [[nodiscard]] bool lineage_changed() const;
  VoidResult record_lineage(storage::Database& db);
  Result<SyncPlan> plan(const LocalSyncSnapshot& snapshot);
  void confirm_base_advances(SyncPlan& plan);
  void upload_versions_missing_from_store(SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  void leave_out_name_clashes(SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  // Whether the project's folder holds names that differ only in letter case as one file
  // (probed once per pass, when it matters).
  bool local_folds_case();
  std::vector<bool> local_deletions_first(const SyncPlan& plan, const std::vector<model::PlannedDownload>& downloads);
  CommitResult halt_on_conflicts(const SyncPlan& plan);
  CommitResult halt_on_deletions(const SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  Result<CommitResult> up_to_date(const SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  CommitResult review(const SyncPlan& plan, const LocalSyncSnapshot& snapshot);
  Result<CommitResult> apply(const SyncPlan& plan, LocalSyncSnapshot& snapshot);
  void write_preview_rows(const std::set<std::string, std::less<>>& incoming_paths);
  std::vector<model::PlannedDownload> hold_back_unselected(const std::vector<model::PlannedDownload>& downloads);
  // A store that lost its manifest gets the one rebuilt from its files even when nothing else
  // is to be pushed.
  [[nodiscard]] bool must_write_rebuilt_manifest() const;

  // The folders held for the looks before and after each write.
  struct DownloadLooks {
    domain::ProbeFolders& before;
    domain::ProbeFolders& after;
  };
  VoidResult download(const model::PlannedDownload& planned, domain::WriteFlush flush, DownloadLooks looks);
  VoidResult flush_downloads();
  void keep_download_digest(const model::PlannedDownload& planned, const domain::StampedHash& written,
                            std::string_view bytes);
  [[nodiscard]] util::SysResult<void> flush_written_downloads();
  // Records the downloads written since the last record, once their bytes are on disk: a pass
  // that fails or is killed later leaves them known, so the next pass resumes from the disk.
  VoidResult record_downloads(domain::WriteFlush flush);
  void delete_locally(const model::PlannedLocalDeletion& planned);
  VoidResult stage_upload(std::string_view relative_path, domain::ScannedBytes::Files& scanned,
                          domain::ProbeFolders& looks);
  VoidResult skip_unsendable_upload(std::string_view relative_path, const AppError& read_error);
  void place_upload(std::string_view relative_path, domain::LocalFileBytes file);
  Result<std::optional<std::string>> push();
  VoidResult record_file_states(const SyncPlan& plan, const std::optional<std::string>& new_revision);

  VoidResult write_base(storage::Database& db, std::string_view relative_path, const std::string& hash,
                        const std::optional<std::string>& remote_version_id);
  VoidResult record_upload(storage::Database& db, const Upload& upload, const std::optional<std::string>& new_revision);
  void forget_path(storage::Database& db, std::string_view relative_path);
  VoidResult keep_as_local_edit(storage::Database& db, const std::string& relative_path,
                                const std::optional<std::string>& local_hash);
  void count_retry();
  void record(SyncActivityStatus status, std::string_view summary, std::optional<std::string> details = std::nullopt);
  // A failed step's row: "{what}: {the error in the user's words}"; a store's own text (its
  // status line, its JSON, the transport's phrase) goes to the details ({"storeError": ...})
  // and the log instead, the file system's text of a local error likewise ({"fileError": ...}).
  void record_failure(std::string_view what, const AppError& error);
  CommitResult result(std::string message) const;
  // The skipped files as the activity's details, none without any.
  [[nodiscard]] std::optional<std::string> skipped_details() const;

  CoreServiceContainer& container_;
  const model::Project& project_;
  provider::StorageProvider& store_;
  std::string key_;
  fs::path root_;
  std::optional<std::string> label_;
  std::string display_name_;
  bool last_attempt_ = true;

  // What the pass plans on: the manifest the store answered, or, when the store has none, one
  // rebuilt from the files it holds.
  std::optional<model::CloudManifest> manifest_;
  bool rebuilt_from_listing_ = false;
  // What the store answered for the manifest (none when the pass plans on a rebuilt one).
  [[nodiscard]] const std::optional<model::CloudManifest>& read_manifest() const;
  std::vector<provider::RemoteChange> batch_;
  std::vector<Upload> uploads_;
  std::vector<Download> downloads_;
  // How many of downloads_ have their file states.
  size_t recorded_downloads_ = 0;
  std::vector<std::string> local_deletions_;
  std::vector<std::string> remote_deletions_;
  std::vector<std::string> committed_;
  std::vector<std::string> deleted_;
  // Tracked files this pass leaves as they are on both sides; every result names them.
  std::vector<model::SkippedFile> skipped_;
  std::optional<bool> local_folds_case_;
  // For the digests of the downloads: the project folder's canonical path and, when its file
  // system stamps every change from one clock, its device (looked up at the first download).
  std::optional<std::optional<dev_t>> one_clock_;
  std::string canonical_root_;
  bool kept_digests_ = false;
  // What this device knows of the manifest's lineage, as loaded and as the pass leaves it.
  LineageRecord lineage_loaded_;
  LineageRecord lineage_;
  // The manifest this pass pushed, with its id in the store and the text the push wrote of it
  // (kept as the known manifest, not written out a second time).
  std::shared_ptr<const model::CloudManifest> pushed_manifest_;
  std::string pushed_manifest_id_;
  std::string pushed_manifest_text_;
  // Per path, the manifest an upload's version was decided on when that is not the one read: an
  // upload of an earlier push that landed late.
  std::map<std::string, std::optional<std::string>, std::less<>> upload_based_on_;
  // Whether this pass saved its writes in doubt before its push.
  bool wrote_ahead_ = false;
  // The versions the manifest marks missing from the store, by normalised path.
  std::map<std::string, std::string, std::less<>> missing_from_store_;
  // Listed versions this pass found the store not to hold, which its push marks missing.
  std::vector<std::string> found_missing_;
  // Versions the store lost that this pass uploads again from here.
  std::vector<std::string> uploaded_again_;
};

Result<CommitResult> SyncPass::run() {
  if (!project_.local_path) return fail(AppError::validation(std::string(kCloudOnlyMessage)));

  if (auto connected = store_.connect(); !connected) {
    count_retry();
    record_failure("Sync failed to connect to storage provider", connected.error());
    return fail(std::move(connected).error());
  }
  MQ_TRY_VOID(read_remote());

  // The snapshot keeps what it read of the changed files: the uploads send those bytes.
  LocalSyncSnapshot snapshot = MQ_TRY(
      reconcile_sync_snapshots(container_, project_, manifest_, std::nullopt, nullptr, SnapshotBytes::KeepChanged));
  // The planner never plans the writer's leftovers; the dead ones go, put back or kept as
  // conflict copies where they may hold a user's save. A copy made is tracked: looked at again,
  // the folder gives it to this pass to carry to the store.
  if (settle_writer_leftovers(container_, project_, snapshot)) {
    snapshot = MQ_TRY(
        reconcile_sync_snapshots(container_, project_, manifest_, std::nullopt, nullptr, SnapshotBytes::KeepChanged));
  }
  // Left out of the plan so that nothing is deleted on that evidence, but never left unsaid:
  // the two devices differ there until someone looks.
  for (const auto& path : snapshot.unreadable_paths) skipped_.push_back(unreadable_file(path));
  // Against a store that lost its manifest no base can be trusted: every file plans as a new
  // one, so a store file that differs from the local copy is a conflict, never an overwrite.
  if (rebuilt_from_listing_) snapshot.base_entries.clear();
  MQ_TRY_VOID(follow_lineage(snapshot));
  const SyncPlan plan = MQ_TRY(this->plan(snapshot));

  if (!plan.conflicts.empty()) return halt_on_conflicts(plan);
  // Too many deletions wait for the user exactly like incoming changes do: nothing is
  // written, deleted or pushed until someone looked at them.
  if (plan.summary.deletion_threshold_exceeded) return halt_on_deletions(plan, snapshot);
  if (!has_work(plan) && !must_write_rebuilt_manifest()) return up_to_date(plan, snapshot);
  if (has_incoming_changes(plan) && project_.remote_ingest_policy != model::RemoteIngestPolicy::ApplyToLocal) {
    return review(plan, snapshot);
  }
  return apply(plan, snapshot);
}

VoidResult SyncPass::read_remote() {
  auto manifest = store_.read_manifest(key_);
  if (!manifest) {
    count_retry();
    if (model::is_damaged_manifest_error(manifest.error())) {
      // A damaged manifest is never written over by a pass: only a rebuild that looked at it may
      // replace it.
      const AppError& damage = manifest.error();
      const std::string message = model::described_manifest_error(damage).message;
      // The reader's own words (where the text broke off) help whoever repairs the store.
      pass_log().warn("The remote manifest of '{}' is damaged: {}", display_name_, damage.to_debug_text());
      record(
          SyncActivityStatus::Failed, message,
          model::json::to_compact_text(model::json::Json{{"manifestError", damage.details.value_or(damage.message)}}));
      return fail(AppError(ErrorCode::SerializationError, message, std::string(kRebuildOffer)));
    }
    record_failure("Sync failed to read remote manifest", manifest.error());
    return fail(std::move(manifest).error());
  }
  manifest_ = std::move(*manifest);
  if (!manifest_) return rebuild_from_listing();
  // A store that hands over a record it keeps rather than text it read: named by its text.
  if (!manifest_->stored_id.id) manifest_->stored_id.id = id_of_read_manifest(*manifest_);
  if (!manifest_->unreadable_resources.empty()) {
    pass_log().warn("The remote manifest of '{}' has {} entr(ies) this device cannot use; they are left as they are",
                    display_name_, manifest_->unreadable_resources.size());
  }
  return {};
}

const std::optional<model::CloudManifest>& SyncPass::read_manifest() const {
  static const std::optional<model::CloudManifest> kNone;
  return rebuilt_from_listing_ ? kNone : manifest_;
}

VoidResult SyncPass::rebuild_from_listing() {
  auto rebuilt = manifest_from_store_listing(store_, key_, display_name_, container_.config().device_id);
  if (!rebuilt) {
    count_retry();
    record_failure("Sync failed to list the files of the store", rebuilt.error());
    return fail(std::move(rebuilt).error());
  }
  // Planned as an empty store, a store that lost the whole project would take every file as new
  // and move every base on; nothing is written until the store is back.
  if (auto kept = refuse_lost_store(container_, project_, std::nullopt, *rebuilt); !kept) {
    count_retry();
    record(SyncActivityStatus::Failed, kept.error().message);
    return fail(std::move(kept).error());
  }
  if (!rebuilt->tracked_resources.empty()) {
    pass_log().warn("The store holds no manifest for '{}': planning on the {} file(s) it holds", display_name_,
                    rebuilt->tracked_resources.size());
  }
  manifest_ = std::move(*rebuilt);
  rebuilt_from_listing_ = true;
  return {};
}

// How the manifest stands to the one this device last wrote or confirmed, as the snapshot judged
// it (manifest_lineage.h), is said in the activity; the uploads and deletions of an earlier push
// whose answer never came are looked at again.
VoidResult SyncPass::follow_lineage(LocalSyncSnapshot& snapshot) {
  auto loaded = container_.with_database([&](storage::Database& db) { return load_lineage_record(db, project_); });
  if (loaded) lineage_loaded_ = std::move(*loaded);
  lineage_ = lineage_loaded_;
  const auto& read = read_manifest();
  if (!read) return {};
  const auto now = util::now_utc();
  SettledUploads settled =
      settle_uploads_in_doubt(store_, key_, *read, lineage_loaded_.in_doubt, snapshot.local_entries, now);
  for (const auto& path : settled.landed) {
    pass_log().warn("An upload of '{}' whose answer was lost landed late, over what the store's manifest lists", path);
  }
  apply_judged_bases(snapshot.base_entries, settled.bases);
  upload_based_on_ = std::move(settled.based_on);
  lineage_.in_doubt = std::move(settled.pending);
  SettledDeletions deletions = settle_deletions_in_doubt(store_, key_, *read, lineage_loaded_.deletions_in_doubt, now);
  lineage_.deletions_in_doubt = std::move(deletions.pending);
  tell_lineage_once(snapshot);
  if (!deletions.lost.empty()) MQ_TRY_VOID(mark_lost_versions(deletions.lost, snapshot.lineage));
  return {};
}

// Said once per lost update: a pass that meets it again (halted by the conflict it caused, or
// planning again after losing a race) stays silent until the manifest or the user's files change.
void SyncPass::tell_lineage_once(const LocalSyncSnapshot& snapshot) {
  const auto notice = lineage_notice(snapshot.lineage);
  if (!notice) return;
  std::string key = lineage_notice_key(snapshot.lineage, lineage_loaded_.known_id.value_or(""), snapshot.local_entries);
  if (lineage_loaded_.notice_said == key) return;
  pass_log().warn("'{}': {}", display_name_, *notice);
  record(SyncActivityStatus::Warning, *notice,
         model::json::to_compact_text(
             model::json::Json{{"keptHere", snapshot.lineage.kept}, {"changedOnBoth", snapshot.lineage.contested}}));
  LineageRecord said = lineage_loaded_;
  said.notice_said = key;
  (void)container_.with_database([&](storage::Database& db) { return save_lineage_record(db, project_, said); });
  lineage_loaded_.notice_said = key;
  lineage_.notice_said = std::move(key);
}

// A deletion of this device that landed over a newer version left the store without the bytes
// its manifest lists. This device cannot put back what it does not hold, and never takes that
// gap for its deletion: the manifest marks the version missing, so a device that holds it
// uploads it again, and one that does not writes nothing. Written at once, before anything is
// planned (the plan may halt on the conflict the deletion meets), and the manifest written is
// the one the pass plans on. It becomes the one this device knows only when the lineage changed no
// base: over a line that did not build on the known one, the files it set back or changed on both
// lines are judged against the known one until a pass settles them, so a conflict the pass halts
// on stays one for the resolution and for the next pass.
VoidResult SyncPass::mark_lost_versions(const std::vector<std::string>& lost, const LineageJudgement& judgement) {
  for (const auto& path : lost) {
    pass_log().warn("A deletion of '{}' sent from this device landed late, over a newer version: the store lost it",
                    path);
  }
  model::CloudManifest manifest = *manifest_;
  mark_missing_from_store(manifest, lost);
  std::string text = MQ_TRY(manifest_text_for_push(manifest, container_.config().device_id));
  auto written = std::make_shared<const model::CloudManifest>(std::move(manifest));
  std::vector<provider::RemoteChange> batch = {
      provider::UpsertChange{std::string(kManifestFile), std::move(text), std::nullopt}};
  auto pushed = store_.push_changes_with_manifest(key_, batch, written);
  if (!pushed) {
    if (pushed.error().code != ErrorCode::StaleRemoteError || last_attempt_) {
      count_retry();
      record_failure("Sync failed to mark the versions the store lost", pushed.error());
    }
    return fail(std::move(pushed).error());
  }
  pushed_manifest_id_ = pushed->manifest_id.value_or(written->stored_id.id.value_or(""));
  pushed_manifest_ = written;
  pushed_manifest_text_ = std::move(std::get<provider::UpsertChange>(batch.back()).content);
  manifest_ = *written;
  manifest_->stored_id.id = pushed_manifest_id_;
  record(SyncActivityStatus::Warning, lost_versions_notice(lost), model::paths_to_json(lost).value_or("[]"));
  // Only what this step settled is saved: the record as loaded, less the deletions found lost.
  // The uploads in doubt stay as they were until the pass that acts on them ends; a pass halted
  // by the conflict the deletion meets would otherwise leave an upload that landed late unknown.
  LineageRecord known = lineage_loaded_;
  std::erase_if(known.deletions_in_doubt, [&](const DeletionInDoubt& deletion) {
    return std::ranges::find(lost, deletion.relative_path) != lost.end();
  });
  const bool becomes_known = judgement.bases.empty();
  if (becomes_known) known.known_id = pushed_manifest_id_;
  (void)container_.with_database([&](storage::Database& db) {
    return becomes_known ? save_lineage_record(db, project_, known, pushed_manifest_.get(), pushed_manifest_text_)
                         : save_lineage_record(db, project_, known);
  });
  lineage_loaded_ = std::move(known);
  return {};
}

// A push may land long after its answer was lost: its uploads and deletions are looked at again
// by the next passes. Saved before the push is sent, and forgotten again when it failed with
// nothing in doubt.
void SyncPass::remember_writes_in_doubt() {
  std::vector<SentUpload> sent;
  sent.reserve(uploads_.size());
  for (const auto& upload : uploads_) {
    SentUpload& one = sent.emplace_back(SentUpload{upload.relative_path, upload.hash, std::nullopt});
    const auto based_on = upload_based_on_.find(upload.relative_path);
    if (based_on != upload_based_on_.end()) one.based_on.emplace(based_on->second);
  }
  const auto& read = read_manifest();
  const auto* read_record = read ? &*read : nullptr;
  const auto now = util::now_utc();
  const LineageRecord record = with_writes_in_doubt(lineage_loaded_, uploads_in_doubt(read_record, sent, now),
                                                    deletions_in_doubt(read_record, remote_deletions_, now));
  if (record == lineage_loaded_) return;
  wrote_ahead_ = true;
  (void)container_.with_database([&](storage::Database& db) { return save_lineage_record(db, project_, record); });
}

void SyncPass::forget_writes_in_doubt() {
  if (!wrote_ahead_) return;
  wrote_ahead_ = false;
  (void)container_.with_database(
      [&](storage::Database& db) { return save_lineage_record(db, project_, lineage_loaded_); });
}

// The manifest a pass that succeeded leaves as the one this device knows: the one it pushed,
// else the one it read (a pass without either learnt nothing).
const model::CloudManifest* SyncPass::known_after() const {
  if (pushed_manifest_) return pushed_manifest_.get();
  const auto& read = read_manifest();
  return read ? &*read : nullptr;
}

std::optional<std::string> SyncPass::known_id_after() const {
  if (pushed_manifest_) return pushed_manifest_id_;
  const auto& read = read_manifest();
  return read ? std::optional<std::string>(id_of_read_manifest(*read)) : lineage_loaded_.known_id;
}

bool SyncPass::lineage_changed() const {
  return wrote_ahead_ || lineage_.in_doubt != lineage_loaded_.in_doubt ||
         lineage_.deletions_in_doubt != lineage_loaded_.deletions_in_doubt ||
         known_id_after() != lineage_loaded_.known_id;
}

VoidResult SyncPass::record_lineage(storage::Database& db) {
  if (!lineage_changed()) return {};
  LineageRecord record = lineage_;
  record.known_id = known_id_after();
  const bool known_changed = record.known_id != lineage_loaded_.known_id;
  const model::CloudManifest* known = known_changed ? known_after() : nullptr;
  // A view of the pushed text, never a copy: it is the whole manifest, and this runs while the
  // pass still holds both the manifest read and the one it wrote.
  const std::string_view pushed_text = known != nullptr && known == pushed_manifest_.get()
                                           ? std::string_view(pushed_manifest_text_)
                                           : std::string_view();
  return save_lineage_record(db, project_, record, known, pushed_text);
}

bool SyncPass::must_write_rebuilt_manifest() const {
  return rebuilt_from_listing_ && manifest_ && !manifest_->tracked_resources.empty();
}

Result<SyncPlan> SyncPass::plan(const LocalSyncSnapshot& snapshot) {
  // The snapshot's own base revision stands for the current one: the pass re-reads the
  // manifest itself right before it pushes.
  SyncPlan plan = MQ_TRY(domain::build_sync_plan(
      plan_request_from_snapshot(project_.id, snapshot, snapshot.base_remote_version), domain::kDefaultPlannerOptions));
  // The user's keep-one-side decisions hide exactly the content they were taken for, here
  // as in every preview.
  auto decisions = container_.with_database([&](storage::Database& db) {
    return storage::ReconciliationDecisionRepository::list_active_for_project(db, project_.id);
  });
  if (decisions) domain::apply_reconciliation_decisions(plan, *decisions, domain::kDefaultPlannerOptions);
  confirm_base_advances(plan);
  upload_versions_missing_from_store(plan, snapshot);
  leave_out_name_clashes(plan, snapshot);
  // A user's file that stays here is never left out unsaid, nor is one the store holds that
  // this device will not write.
  for (const auto& path : plan.refused_uploads) {
    if (auto refused = refusal_text(path)) skipped_.push_back(refused_path_file(path, *refused));
  }
  for (const auto& path : plan.refused_downloads) {
    if (auto refused = refusal_text(path)) skipped_.push_back(refused_download_file(path, *refused));
  }
  return plan;
}

// A version the manifest marks missing from the store goes up again from a device whose file
// holds exactly those bytes; the others leave it to such a device (their downloads of it wait).
void SyncPass::upload_versions_missing_from_store(SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  if (!manifest_) return;
  missing_from_store_ = versions_missing_from_store(*manifest_);
  if (missing_from_store_.empty()) return;
  std::set<std::string_view> planned;
  for (const auto& upload : plan.uploads) planned.insert(upload.relative_path);
  for (const auto& download : plan.downloads) planned.insert(download.relative_path);
  for (const auto& deletion : plan.remote_deletions) planned.insert(deletion.relative_path);
  for (const auto& deletion : plan.local_deletions) planned.insert(deletion.relative_path);
  for (const auto& conflict : plan.conflicts) planned.insert(conflict.relative_path);
  for (const auto& advance : plan.advance_base) planned.insert(advance.relative_path);
  std::vector<model::PlannedUpload> again;
  for (const auto& [path, hash] : missing_from_store_) {
    if (planned.contains(path)) continue;
    const auto local = std::ranges::find(snapshot.local_entries, path, &domain::SyncSnapshotEntry::relative_path);
    if (local == snapshot.local_entries.end() || !local->content_hash ||
        !domain::content_hashes_match(*local->content_hash, hash)) {
      continue;
    }
    pass_log().warn("The store lost '{}' as its manifest lists it, which this device holds: uploading it again", path);
    again.push_back(model::PlannedUpload{path, hash, hash, std::nullopt, local->size_bytes});
    uploaded_again_.push_back(path);
  }
  plan.uploads.insert(plan.uploads.end(), again.begin(), again.end());
}

// Two names that differ only in letter case are one file on a store or in a folder that folds
// case: sending both would write one over the other (and a manifest listing both would name
// bytes the store no longer holds), so neither is sent there until the user renames one.
void SyncPass::leave_out_name_clashes(SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  const domain::CaseFolding folding{[this] { return store_.folds_name_case(); }, [this] { return local_folds_case(); }};
  const auto clashes = domain::leave_out_folded_name_clashes(plan, snapshot.local_entries, snapshot.remote_entries,
                                                             folding, domain::kDefaultPlannerOptions);
  for (const auto& clash : clashes) {
    pass_log().warn("Not {} '{}': its name and '{}' are one file there", clash.on_store ? "uploading" : "writing",
                    clash.relative_path, clash.other_path);
    // Both names of a pair left out: one sentence tells the pair, not one for each name.
    const bool both_left_out = std::ranges::any_of(clashes, [&](const domain::FoldedNameClash& other) {
      return other.relative_path == clash.other_path && other.other_path == clash.relative_path &&
             other.on_store == clash.on_store;
    });
    skipped_.push_back(both_left_out ? name_pair_clash_file(clash.relative_path, clash.other_path, clash.on_store)
                                     : name_clash_file(clash.relative_path, clash.other_path, clash.on_store));
  }
}

bool SyncPass::local_folds_case() {
  if (!local_folds_case_) local_folds_case_ = container_.file_ops().folds_name_case(root_, domain::kWriterTempPrefix);
  return *local_folds_case_;
}

// Per local deletion, whether it removes the old name of a case-only rename the downloads carry
// in, in a folder that holds both names as one file: deleted after the download, it would take
// the downloaded file with it.
std::vector<bool> SyncPass::local_deletions_first(const SyncPlan& plan,
                                                  const std::vector<model::PlannedDownload>& downloads) {
  std::set<std::string, std::less<>> arriving;
  for (const auto& download : downloads) arriving.insert(util::fold_case(download.relative_path));
  std::vector<bool> first(plan.local_deletions.size(), false);
  bool any = false;
  for (size_t index = 0; index < first.size(); ++index) {
    first[index] = arriving.contains(util::fold_case(plan.local_deletions[index].relative_path));
    any = any || first[index];
  }
  if (any && !local_folds_case()) first.assign(first.size(), false);
  return first;
}

// A file that is here as the store's manifest lists it becomes synchronised only once the store
// gives those bytes back: a manifest written by a push whose files the store did not keep would
// otherwise make the gap permanent. A file the store does not hold as listed is uploaded again.
void SyncPass::confirm_base_advances(SyncPlan& plan) {
  std::vector<model::PlannedBaseAdvance> confirmed;
  for (auto& advance : plan.advance_base) {
    if (!advance.new_base_hash) {
      confirmed.push_back(std::move(advance));
      continue;
    }
    const auto holds = store_holds(store_, key_, advance.relative_path, *advance.new_base_hash);
    if (holds && *holds) {
      confirmed.push_back(std::move(advance));
    } else if (holds) {
      pass_log().warn("The store does not hold '{}' as its manifest lists it: uploading it again",
                      advance.relative_path);
      uploaded_again_.push_back(advance.relative_path);
      plan.uploads.push_back(model::PlannedUpload{advance.relative_path, *advance.new_base_hash, std::nullopt,
                                                  std::nullopt, std::nullopt});
    } else {
      // Not known either way: no base yet, the next pass looks again.
      pass_log().warn("Could not read '{}' back from the store: {}", advance.relative_path, holds.error().message);
    }
  }
  plan.advance_base = std::move(confirmed);
}

CommitResult SyncPass::halt_on_conflicts(const SyncPlan& plan) {
  record(SyncActivityStatus::Conflict,
         fmt::format("Sync halted: {} conflict(s) detected with remote for '{}'", plan.conflicts.size(), display_name_),
         model::conflicts_to_json(plan.conflicts).value_or("[]"));
  notify_sync_conflict(container_, project_, plan.conflicts);
  CommitResult halted = result(std::string(kConflictHalt));
  halted.status = SyncActivityStatus::Conflict;
  halted.conflicts = plan.conflicts;
  return halted;
}

CommitResult SyncPass::halt_on_deletions(const SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  std::vector<std::string> paths;
  for (const auto& deletion : plan.remote_deletions) paths.push_back(deletion.relative_path);
  for (const auto& deletion : plan.local_deletions) paths.push_back(deletion.relative_path);
  const std::string message = deletion_threshold_halt_message(display_name_, paths.size(),
                                                              domain::kDefaultPlannerOptions.max_auto_delete_count);
  record(SyncActivityStatus::Success, message, model::paths_to_json(paths).value_or("[]"));
  CommitResult halted = result(message);
  halted.new_remote_version = snapshot.base_remote_version;
  return halted;
}

Result<CommitResult> SyncPass::up_to_date(const SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  if (!plan.advance_base.empty() || lineage_changed()) {
    MQ_TRY_VOID(container_.with_database([&](storage::Database& db) {
      return storage::in_one_commit(db, "sync_pass_advances", [&]() -> VoidResult {
        for (const auto& advance : plan.advance_base) {
          if (advance.new_base_hash) {
            MQ_TRY_VOID(write_base(db, advance.relative_path, *advance.new_base_hash, advance.remote_version_id));
            (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, advance.relative_path);
          } else {
            // Gone on both sides: the base is forgotten with its row, or the path would show
            // local changes for ever.
            forget_path(db, advance.relative_path);
          }
        }
        return record_lineage(db);
      });
    }));
  }
  const std::string message =
      skipped_.empty() ? std::string(kUpToDate) : with_skipped_files("No other changes to sync", skipped_);
  record(status_with_skipped(skipped_), message, skipped_details());
  CommitResult done = result(message);
  done.new_remote_version = snapshot.base_remote_version;
  return done;
}

// Only what the pass would bring in becomes a preview row: a row for a file the user edited
// here would make the editor open the store's copy, and saving it would drop the edit.
void SyncPass::write_preview_rows(const std::set<std::string, std::less<>>& incoming_paths) {
  if (!manifest_ || incoming_paths.empty()) return;
  (void)container_.with_database([&](storage::Database& db) {
    return storage::in_one_commit(db, "sync_pass_previews", [&]() -> VoidResult {
      for (const auto& resource : manifest_->tracked_resources) {
        const auto normalised = checks::validate_relative_path(resource.relative_path);
        if (!normalised || !incoming_paths.contains(*normalised)) continue;
        std::string origin = "synced";
        if (resource.metadata && resource.metadata->is_object()) {
          const auto found = resource.metadata->find("origin");
          if (found != resource.metadata->end() && found->is_string()) origin = found->get<std::string>();
        }
        model::json::Json metadata = model::json::Json::object();
        metadata["origin"] = origin;
        metadata["preview"] = true;
        auto row =
            model::ContextResource::create(project_.id, resource.relative_path, resource.resource_type, resource.hash,
                                           static_cast<int64_t>(resource.size_bytes), metadata.dump());
        if (row) (void)storage::ContextResourceRepository::upsert(db, *row);
      }
      return {};
    });
  });
}

CommitResult SyncPass::review(const SyncPlan& plan, const LocalSyncSnapshot& snapshot) {
  std::set<std::string, std::less<>> incoming_paths;
  for (const auto& download : plan.downloads) incoming_paths.insert(download.relative_path);
  write_preview_rows(incoming_paths);
  std::vector<std::string> incoming;
  for (const auto& download : plan.downloads) incoming.push_back(download.relative_path);
  const uint64_t count = plan.downloads.size() + plan.local_deletions.size();
  const std::string message =
      project_.remote_ingest_policy == model::RemoteIngestPolicy::AppPreviewOnly
          ? fmt::format("Remote updates available for '{}' in App Preview Mode ({} file(s), local disk untouched)",
                        display_name_, count)
          : fmt::format("Incoming remote updates detected for '{}' ({} file(s), awaiting user review)", display_name_,
                        count);
  record(SyncActivityStatus::Success, message, model::paths_to_json(incoming).value_or("[]"));
  CommitResult halted = result(message);
  halted.committed_files = std::move(incoming);
  halted.new_remote_version = snapshot.base_remote_version;
  return halted;
}

// Downloads of files this device does not synchronise of its own accord wait for the user's
// review, whatever the policy; the others are returned.
std::vector<model::PlannedDownload> SyncPass::hold_back_unselected(
    const std::vector<model::PlannedDownload>& downloads) {
  // A pass that uploads alone has no use for the selection.
  if (downloads.empty()) return {};
  std::vector<std::string> paths;
  paths.reserve(downloads.size());
  for (const auto& download : downloads) paths.push_back(download.relative_path);
  auto selection =
      container_.with_database([&](storage::Database& db) { return IncomingSelection::load(db, project_.id, paths); });
  std::vector<model::PlannedDownload> applied;
  std::set<std::string, std::less<>> held;
  for (const auto& download : downloads) {
    // Without the selection nothing is written unseen.
    if (selection && selection->covers(download.relative_path)) {
      applied.push_back(download);
    } else {
      held.insert(download.relative_path);
    }
  }
  if (!held.empty()) {
    write_preview_rows(held);
    const std::vector<std::string> paths(held.begin(), held.end());
    record(SyncActivityStatus::Success,
           fmt::format("Incoming remote files outside the context files of '{}' ({} file(s), {})", display_name_,
                       held.size(), kAwaitingUserReview),
           model::paths_to_json(paths).value_or("[]"));
  }
  return applied;
}

// Frees the memory of the snapshot's views, not only empties them.
void release_views(LocalSyncSnapshot& snapshot) {
  for (auto* view : {&snapshot.base_entries, &snapshot.local_entries, &snapshot.remote_entries}) {
    std::vector<domain::SyncSnapshotEntry>().swap(*view);
  }
}

Result<CommitResult> SyncPass::apply(const SyncPlan& plan, LocalSyncSnapshot& snapshot) {
  // Many downloads are written without flushes of their own and flushed together in stretches,
  // each before its files are recorded as synchronised; a few flush each file and its folder.
  const auto downloads = hold_back_unselected(plan.downloads);
  // A store that reads many files per request reads these ahead instead of one by one.
  std::vector<std::string> download_paths;
  download_paths.reserve(downloads.size());
  for (const auto& planned : downloads) download_paths.push_back(planned.relative_path);
  store_.expect_reads(key_, download_paths);
  const auto flush =
      util::flush_as_batch(downloads.size(), root_) ? domain::WriteFlush::Batch : domain::WriteFlush::Own;
  const std::vector<bool> deleted_first = local_deletions_first(plan, downloads);
  for (size_t index = 0; index < deleted_first.size(); ++index) {
    if (deleted_first[index]) delete_locally(plan.local_deletions[index]);
  }
  // The looks before each write, after it, and at each file to send keep the folder of the
  // file before: apart, as a folder the look before a write found missing is there after it.
  domain::ProbeFolders looks(root_);
  domain::ProbeFolders after_writes(root_);
  auto last_record = std::chrono::steady_clock::now();
  for (const auto& planned : downloads) {
    auto downloaded = download(planned, flush, {looks, after_writes});
    if (!downloaded) {
      // What landed before the failure is recorded all the same.
      (void)record_downloads(flush);
      return std::unexpected(std::move(downloaded).error());
    }
    // A file that flushed itself is recorded at once; the others with the flush that follows a
    // stretch of them, so that a first sync of many files pays for few flushes.
    if (flush == domain::WriteFlush::Own || std::chrono::steady_clock::now() - last_record >= kDownloadRecordInterval) {
      MQ_TRY_VOID(record_downloads(flush));
      last_record = std::chrono::steady_clock::now();
    }
  }
  MQ_TRY_VOID(record_downloads(flush));
  for (size_t index = 0; index < deleted_first.size(); ++index) {
    if (!deleted_first[index]) delete_locally(plan.local_deletions[index]);
  }
  domain::ProbeFolders upload_looks(root_);
  for (const auto& planned : plan.uploads) {
    MQ_TRY_VOID(stage_upload(planned.relative_path, snapshot.changed_files, upload_looks));
  }
  // What the snapshot read of files that are not sent is dropped before the push holds the rest.
  snapshot.changed_files.clear();
  // Nor are the snapshot's three views looked at again: the plan holds all that is left to do.
  // They go before the push builds the new manifest and its text (at 50,000 files, some 30 MB
  // each side), so that it reuses their memory instead of touching fresh pages.
  release_views(snapshot);
  for (const auto& planned : plan.remote_deletions) {
    if (auto refused = refusal_text(planned.relative_path)) {
      pass_log().warn("Not deleting '{}' from the store: {}", planned.relative_path, *refused);
      continue;
    }
    batch_.push_back(provider::DeleteChange{planned.relative_path, std::nullopt});
    remote_deletions_.push_back(planned.relative_path);
    deleted_.push_back(planned.relative_path);
  }

  // The next scan finds what the downloads wrote without reading it.
  if (kept_digests_) container_.save_scan_digests();
  std::optional<std::string> new_revision = snapshot.base_remote_version;
  if (!batch_.empty() || must_write_rebuilt_manifest() || !found_missing_.empty()) new_revision = MQ_TRY(push());
  MQ_TRY_VOID(record_file_states(plan, new_revision));
  std::erase_if(uploaded_again_, [&](const std::string& path) {
    return std::ranges::find(uploads_, path, &Upload::relative_path) == uploads_.end();
  });
  if (!uploaded_again_.empty()) {
    record(SyncActivityStatus::Success, uploaded_again_notice(uploaded_again_),
           model::paths_to_json(uploaded_again_).value_or("[]"));
  }

  const uint64_t written = committed_.size();
  const uint64_t removed = deleted_.size();
  const std::string message =
      with_skipped_files(completion_summary(uploads_.size(), downloads_.size(), removed), skipped_);
  record(status_with_skipped(skipped_), message, skipped_details());
  CommitResult done = result(message);
  done.committed_files = committed_;
  done.deleted_files = deleted_;
  done.new_remote_version = new_revision;
  done.operations_count = written + removed;
  return done;
}

VoidResult SyncPass::download(const model::PlannedDownload& planned, domain::WriteFlush flush, DownloadLooks looks) {
  if (auto refused = refusal_text(planned.relative_path)) {
    pass_log().warn("Not writing '{}' from the store: {}", planned.relative_path, *refused);
    skipped_.push_back(refused_download_file(planned.relative_path, *refused));
    return {};
  }
  if (planned.size_bytes && *planned.size_bytes > domain::kSyncedFileMaxBytes) {
    pass_log().warn("Not writing '{}' from the store: it is larger than {} bytes", planned.relative_path,
                    domain::kSyncedFileMaxBytes);
    skipped_.push_back(too_large_file(planned.relative_path, *planned.size_bytes, domain::kSyncedFileMaxBytes));
    return {};
  }
  // Marked missing: a device that holds those bytes puts them back, or the store shows them after
  // all (a search that had not caught up with a file created a moment ago made a device mark it).
  // Nothing else is taken for the version: any other answer leaves the mark as it was.
  const bool marked = missing_from_store_.contains(planned.relative_path);
  auto bytes = store_.read_listed_resource(key_, planned.relative_path, planned.remote_hash);
  if (marked && !(bytes && domain::content_hashes_match(util::compute_content_hash(*bytes), planned.remote_hash))) {
    bytes = fail(AppError::not_found("marked missing from the store"));
  }
  if (!bytes && bytes.error().code == ErrorCode::NotFound) {
    // The manifest lists a file the store does not hold: nothing is written here, the rest of
    // the pass goes on, and the manifest this pass pushes marks the version missing, so a device
    // that holds it uploads it again.
    pass_log().warn("Not writing '{}': the store lists it but does not hold it", planned.relative_path);
    skipped_.push_back(missing_in_store_file(planned.relative_path));
    if (!marked) found_missing_.push_back(planned.relative_path);
    return {};
  }
  if (bytes && !domain::content_hashes_match(util::compute_content_hash(*bytes), planned.remote_hash)) {
    // The store handed over bytes the manifest does not describe; recording them under the
    // manifest's hash would make every later comparison lie.
    bytes = fail(ErrorCode::ProviderError,
                 fmt::format("Downloaded content of '{}' does not match its manifest hash", planned.relative_path));
  }
  if (!bytes) {
    count_retry();
    record_failure(fmt::format("Sync failed downloading '{}'", planned.relative_path), bytes.error());
    return fail(std::move(bytes).error());
  }
  // The plan saw the base content there (or nothing); anything else arrived after the snapshot.
  auto written = domain::write_synced_file(looks.before, planned.relative_path, *bytes, planned.base_hash,
                                           container_.file_ops(), flush, domain::StagedBytes::StoresCopy);
  if (!written) {
    // The file keeps what it held (the writer replaces it only whole); the row says why.
    record_failure(fmt::format("Sync failed writing '{}'", planned.relative_path), written.error());
    return fail(std::move(written).error());
  }
  const auto& skipped = *written;
  if (skipped) {
    pass_log().warn("Skipped download of '{}': {}", planned.relative_path, skipped->reason);
    if (skipped->kept_copy) make_kept_copy_visible(container_, project_, planned.relative_path, *skipped->kept_copy);
    skipped_.push_back(changed_during_pass_file(planned.relative_path, false));
    return {};
  }
  // A save may land right after the swap; what the file then holds is looked at once more
  // when the states are recorded.
  auto read_back = domain::stamped_local_hash(looks.after, planned.relative_path);
  keep_download_digest(planned, read_back, *bytes);
  downloads_.push_back({planned.relative_path, planned.remote_hash, planned.remote_version_id, std::move(read_back)});
  committed_.push_back(planned.relative_path);
  return {};
}

// What the read back of a download found, for the scans that follow: the file need not be read
// again while it keeps those times, which alone stand for its bytes where the writer set them so
// on a file system whose times follow every change. A file changed since it was written (a save
// right after the swap) is kept as it was read, or not at all.
void SyncPass::keep_download_digest(const model::PlannedDownload& planned, const domain::StampedHash& written,
                                    std::string_view bytes) {
  if (!written.hash || !written.stamp || !domain::content_hashes_match(*written.hash, planned.remote_hash)) return;
  if (!one_clock_) {
    one_clock_ = std::optional<dev_t>();
    auto canonical = domain::canonical_project_root(root_, "");
    if (canonical) {
      canonical_root_ = canonical->native();
      *one_clock_ = domain::one_clock_device(*canonical);
    }
  }
  if (!*one_clock_ || written.stamp->device != **one_clock_) return;
  const auto& stamp = *written.stamp;
  const domain::FileSignature signature{stamp.device, stamp.inode, static_cast<std::uint64_t>(stamp.size),
                                        nanoseconds(stamp.modified), nanoseconds(stamp.changed)};
  container_.scan_digests().keep(canonical_root_ + "/" + planned.relative_path, signature, wall_clock_ns(),
                                 {*written.hash, domain::is_binary_content(bytes), true});
  kept_digests_ = true;
}

// The downloads written without their own flushes reach the disk before their bases are
// recorded: a base for bytes a power cut can still lose would make the truncated file that the
// cut leaves look like the user's edit, and the next pass would push it.
VoidResult SyncPass::flush_downloads() {
  auto flushed = flush_written_downloads();
  if (flushed) return {};
  count_retry();
  const AppError error(ErrorCode::IoError, fmt::format("Failed to flush the downloaded files in '{}' to disk: {}",
                                                       util::path_text(root_), flushed.error().message()));
  record_failure("Sync failed flushing the downloaded files to disk", error);
  return fail(error);
}

// Each download not yet recorded and the folders its name went into, flushed together: only the
// pass's own files are waited for, never what other programs are writing to the same file system.
util::SysResult<void> SyncPass::flush_written_downloads() {
  util::BatchFlush batch(container_.file_ops(), root_);
  for (const auto& download : std::span(downloads_).subspan(recorded_downloads_)) {
    const fs::path file = root_ / fs::path(download.relative_path);
    batch.add_file(file);
    batch.add_folders(file.parent_path(), root_);
  }
  return batch.flush();
}

VoidResult SyncPass::record_downloads(domain::WriteFlush flush) {
  if (recorded_downloads_ == downloads_.size()) return {};
  if (flush == domain::WriteFlush::Batch) MQ_TRY_VOID(flush_downloads());
  const std::span<const Download> landed = std::span(downloads_).subspan(recorded_downloads_);
  recorded_downloads_ = downloads_.size();
  return container_.with_database([&](storage::Database& db) {
    // Each file's base and the end of its pending change in one commit.
    return storage::in_one_commit(db, "sync_pass_downloads", [&]() -> VoidResult {
      for (const auto& download : landed) {
        // Under the lock, so the row written describes the file as it is while it is written.
        const auto now = domain::confirm_stamped_hash(root_, download.relative_path, download.written);
        if (!now.hash || !domain::content_hashes_match(*now.hash, download.remote_hash)) {
          MQ_TRY_VOID(keep_as_local_edit(db, download.relative_path, now.hash));
          continue;
        }
        MQ_TRY_VOID(write_base(db, download.relative_path, download.remote_hash, download.remote_version_id));
        (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, download.relative_path);
      }
      return {};
    });
  });
}

void SyncPass::delete_locally(const model::PlannedLocalDeletion& planned) {
  if (auto refused = refusal_text(planned.relative_path)) {
    pass_log().warn("Not deleting local '{}': {}", planned.relative_path, *refused);
    skipped_.push_back(refused_path_file(planned.relative_path, *refused));
    return;
  }
  const auto outcome =
      domain::delete_synced_file(root_, planned.relative_path, planned.base_hash.value_or(""), container_.file_ops());
  if (!outcome) {
    // The file is still there: its rows stay, so the next pass plans it again.
    pass_log().warn("Failed to delete local '{}': {}", planned.relative_path, outcome.error().message);
    record_failure(fmt::format("Sync failed deleting local file '{}'", planned.relative_path), outcome.error());
    return;
  }
  if (*outcome) {
    pass_log().warn("Skipped local deletion of '{}': {}", planned.relative_path, (*outcome)->reason);
    if ((*outcome)->kept_copy) {
      make_kept_copy_visible(container_, project_, planned.relative_path, *(*outcome)->kept_copy);
    }
    skipped_.push_back(changed_during_pass_file(planned.relative_path, true));
    return;
  }
  local_deletions_.push_back(planned.relative_path);
  deleted_.push_back(planned.relative_path);
}

VoidResult SyncPass::stage_upload(std::string_view relative_path, domain::ScannedBytes::Files& scanned,
                                  domain::ProbeFolders& looks) {
  if (auto refused = refusal_text(relative_path)) {
    pass_log().warn("Not uploading '{}': {}", relative_path, *refused);
    skipped_.push_back(refused_path_file(relative_path, *refused));
    return {};
  }
  // Read once: the bytes the snapshot hashed, while the file is still what was read. A file
  // reached without a link on the way lies inside the root, as the join below would find.
  if (auto file = take_scanned_bytes(looks, relative_path, scanned)) {
    place_upload(relative_path, std::move(*file));
    return {};
  }
  MQ_TRY(domain::safe_join_under_root(root_, relative_path));
  auto read = domain::read_local_file_nofollow(root_, relative_path, domain::kSyncedFileMaxBytes);
  if (!read) return skip_unsendable_upload(relative_path, read.error());
  place_upload(relative_path, std::move(*read));
  return {};
}

// A file to upload that could not be read: what stands there now says why.
VoidResult SyncPass::skip_unsendable_upload(std::string_view relative_path, const AppError& read_error) {
  if (read_error.code == ErrorCode::SecurityViolation) {
    // A link (notes.md -> .env), a link on the way, or anything but a plain file never sends
    // its bytes.
    pass_log().warn("Not uploading '{}': {}", relative_path, read_error.message);
    skipped_.push_back(unreadable_file(relative_path));
    return {};
  }
  const auto probe = domain::probe_local_path(root_, relative_path, domain::kSyncedFileMaxBytes);
  switch (probe.kind) {
    case domain::LocalPathKind::Missing:
      // Deleted after the snapshot: its pending change stays for the next pass.
      return {};
    case domain::LocalPathKind::RegularFile:
      break;
    default:
      pass_log().warn("Not uploading '{}': it is not a plain file inside the project", relative_path);
      skipped_.push_back(unreadable_file(relative_path));
      return {};
  }
  if (!probe.content_hash) {
    // Too large to synchronise (or grown past the limit since the snapshot): it stays out, and
    // the rest of the pass goes on.
    pass_log().warn("Not uploading '{}': it is larger than {} bytes", relative_path, domain::kSyncedFileMaxBytes);
    skipped_.push_back(too_large_file(relative_path, probe.size_bytes.value_or(0), domain::kSyncedFileMaxBytes));
    return {};
  }
  count_retry();
  return fail(ErrorCode::IoError, fmt::format("Failed to read file for sync: {}", read_error.message));
}

void SyncPass::place_upload(std::string_view relative_path, domain::LocalFileBytes file) {
  uploads_.push_back({std::string(relative_path), std::move(file.content_hash), file.bytes.size(), file.signature});
  batch_.push_back(provider::UpsertChange{std::string(relative_path), std::move(file.bytes), std::nullopt});
  committed_.push_back(std::string(relative_path));
}

Result<std::optional<std::string>> SyncPass::push() {
  // Another device may have pushed since this pass read the manifest; this batch would
  // overwrite its files and its manifest. Nothing goes out then: the pass plans again. A store
  // that makes this check itself before it writes any file (and every store makes it once more
  // as it writes the manifest) is not asked for the manifest again here.
  Result<std::optional<model::CloudManifest>> current = std::optional<model::CloudManifest>();
  if (!store_.checks_manifest_before_writing()) {
    current = store_.read_manifest(key_);
    if (current && *current != read_manifest()) {
      const auto updated = [](const std::optional<model::CloudManifest>& m) {
        return m ? util::format_json_time(m->updated_at) : std::string("none");
      };
      current = fail(ErrorCode::StaleRemoteError,
                     remote_changed_during_pass_message(updated(read_manifest()), updated(*current)));
    }
  }
  // A copy: the manifest read still tells, should the push's answer never come, what each upload
  // replaced.
  model::CloudManifest manifest = *manifest_;
  std::vector<model::ManifestResource> entries;
  entries.reserve(uploads_.size());
  const auto modified_at = util::now_utc();
  for (const auto& upload : uploads_) {
    const auto type = MQ_TRY(model::ContextResourceType::parse(upload.relative_path));
    auto entry = MQ_TRY(
        model::ManifestResource::create(upload.relative_path, type, upload.hash, upload.size_bytes, modified_at));
    if (const auto based_on = upload_based_on_.find(upload.relative_path); based_on != upload_based_on_.end()) {
      entry.based_on = based_on->second;
    }
    entries.push_back(std::move(entry));
  }
  MQ_TRY_VOID(manifest.upsert_resources(std::move(entries)));
  for (const auto& path : remote_deletions_) (void)manifest.remove_resource(path);
  mark_missing_from_store(manifest, found_missing_);
  std::string text = MQ_TRY(manifest_text_for_push(manifest, container_.config().device_id));
  batch_.push_back(provider::UpsertChange{std::string(kManifestFile), std::move(text), std::nullopt});
  // The store may keep what it wrote as parsed, so the next pass need not parse it again.
  auto written = std::make_shared<const model::CloudManifest>(std::move(manifest));

  // Remembered before the push goes out: a pass killed while it waits for the answer leaves
  // its writes known as in doubt too.
  if (current) remember_writes_in_doubt();
  Result<provider::PushOutcome> pushed = current ? store_.push_changes_with_manifest(key_, batch_, written)
                                                 : Result<provider::PushOutcome>(fail(std::move(current).error()));
  if (!pushed) {
    if (!provider::is_in_doubt(pushed.error())) forget_writes_in_doubt();
    // A lost race is planned again at once; only the last attempt reports it.
    if (pushed.error().code != ErrorCode::StaleRemoteError || last_attempt_) {
      count_retry();
      record_failure("Sync failed during batch execution", pushed.error());
    }
    return fail(std::move(pushed).error());
  }
  // A base is recorded only for bytes the store is known to keep.
  if (auto kept = confirm_kept_uploads(store_, key_, batch_, *pushed); !kept) {
    count_retry();
    record_failure("Sync failed during batch execution", kept.error());
    return fail(std::move(kept).error());
  }
  // A store that changes the text on the way (GitHub records blob ids in it) names what it holds.
  pushed_manifest_id_ = pushed->manifest_id.value_or(written->stored_id.id.value_or(""));
  pushed_manifest_ = std::move(written);
  pushed_manifest_text_ = std::move(std::get<provider::UpsertChange>(batch_.back()).content);
  return pushed->new_revision;
}

// One commit for every row of the pass the downloads did not write, under one hold of the lock
// that no request or file transfer waits inside: the push is over, and only the stamps of the
// files just sent are looked at again (a file changed since is read once more).
VoidResult SyncPass::record_file_states(const SyncPlan& plan, const std::optional<std::string>& new_revision) {
  return container_.with_database([&](storage::Database& db) {
    return storage::in_one_commit(db, "sync_pass_file_states", [&]() -> VoidResult {
      for (const auto& path : local_deletions_) forget_path(db, path);
      for (const auto& upload : uploads_) MQ_TRY_VOID(record_upload(db, upload, new_revision));
      for (const auto& path : remote_deletions_) forget_path(db, path);
      for (const auto& advance : plan.advance_base) {
        if (advance.new_base_hash) {
          MQ_TRY_VOID(write_base(db, advance.relative_path, *advance.new_base_hash,
                                 advance.remote_version_id ? advance.remote_version_id : new_revision));
          (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, advance.relative_path);
        } else {
          forget_path(db, advance.relative_path);
        }
      }
      return record_lineage(db);
    });
  });
}

// The store holds what was sent, so that is the base. A file saved again since its bytes were
// read is not recorded as in step with them: it keeps the hash it has now and its pending
// change, and the next pass uploads the save.
VoidResult SyncPass::record_upload(storage::Database& db, const Upload& upload,
                                   const std::optional<std::string>& new_revision) {
  const auto in_step = [&]() -> VoidResult {
    MQ_TRY_VOID(write_base(db, upload.relative_path, upload.hash, new_revision));
    (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, upload.relative_path);
    return {};
  };
  if (unchanged_since_read(root_, upload.relative_path, upload.read_from)) return in_step();
  const auto now = domain::stamped_local_hash(root_, upload.relative_path);
  // Touched, not changed.
  if (now.hash && domain::content_hashes_match(*now.hash, upload.hash)) return in_step();
  pass_log().warn("'{}' changed after its bytes were read for the upload: kept as a local edit", upload.relative_path);
  auto state = MQ_TRY(model::FileState::create(project_.id, upload.relative_path, now.hash, upload.hash, new_revision,
                                               util::now_utc()));
  return storage::FileStateRepository::upsert(db, state);
}

VoidResult SyncPass::write_base(storage::Database& db, std::string_view relative_path, const std::string& hash,
                                const std::optional<std::string>& remote_version_id) {
  auto state =
      MQ_TRY(model::FileState::create(project_.id, relative_path, hash, hash, remote_version_id, util::now_utc()));
  return storage::FileStateRepository::upsert(db, state);
}

// A file saved again right after its download: the downloaded bytes never become its base (the
// next pass would upload the save over them as an ordinary edit). The old base stays and the
// save shows as a local edit, so a save that did not build on the download meets it as a
// conflict.
VoidResult SyncPass::keep_as_local_edit(storage::Database& db, const std::string& relative_path,
                                        const std::optional<std::string>& local_hash) {
  pass_log().warn("'{}' changed right after it was downloaded: kept as a local edit", relative_path);
  std::erase(committed_, relative_path);
  auto existing = MQ_TRY(storage::FileStateRepository::find(db, project_.id, relative_path));
  if (!existing) {
    const auto state = MQ_TRY(
        model::FileState::create(project_.id, relative_path, local_hash, std::nullopt, std::nullopt, std::nullopt));
    return storage::FileStateRepository::upsert(db, state);
  }
  existing->current_local_hash = local_hash;
  existing->updated_at = util::now_utc();
  return storage::FileStateRepository::upsert(db, *existing);
}

void SyncPass::forget_path(storage::Database& db, std::string_view relative_path) {
  (void)storage::FileStateRepository::remove(db, project_.id, relative_path);
  (void)storage::PendingQueueRepository::remove_for_path(db, project_.id, relative_path);
}

void SyncPass::count_retry() {
  (void)container_.with_database(
      [&](storage::Database& db) { return storage::PendingQueueRepository::increment_retry_count(db, project_.id); });
}

void SyncPass::record(SyncActivityStatus status, std::string_view summary, std::optional<std::string> details) {
  (void)container_.record_sync_activity(project_.id, status, with_trigger_label(label_, summary), std::move(details));
}

void SyncPass::record_failure(std::string_view what, const AppError& error) {
  const AppError plain = provider::in_plain_words_now(error, kPassLogTarget);
  std::optional<std::string> details;
  if (plain.message != error.message && plain.details) {
    const std::string_view key = error.code == ErrorCode::IoError ? "fileError" : "storeError";
    details = model::json::to_compact_text(model::json::Json{{key, *plain.details}});
  }
  record(SyncActivityStatus::Failed, fmt::format("{}: {}", what, plain.message), std::move(details));
}

CommitResult SyncPass::result(std::string message) const {
  CommitResult out;
  out.project_id = project_.id;
  out.status = status_with_skipped(skipped_);
  out.message = std::move(message);
  out.skipped_files = skipped_;
  return out;
}

std::optional<std::string> SyncPass::skipped_details() const {
  if (skipped_.empty()) return std::nullopt;
  return model::json::to_compact_text(model::json::Json(skipped_));
}

}  // namespace

std::string deletion_threshold_halt_message(std::string_view display_name, uint64_t deletions, uint64_t limit) {
  return fmt::format("Sync halted for '{}': {} deletion(s) exceed the limit of {} without confirmation ({})",
                     display_name, deletions, limit, kAwaitingUserReview);
}

std::string remote_changed_during_pass_message(std::string_view planned_at, std::string_view found_at) {
  return fmt::format("Remote manifest changed during sync (read at update '{}', now '{}'). Re-plan required.",
                     planned_at, found_at);
}

Result<CommitResult> SyncService::run_sync_pass(const std::optional<std::string>& trigger,
                                                CoreServiceContainer& container, const model::Project& project,
                                                provider::StorageProvider& store) {
  std::chrono::milliseconds wait = kFirstReplanWait;
  for (int attempt = 1;; ++attempt) {
    const bool last_attempt = attempt == kPassAttempts;
    auto outcome = SyncPass(trigger, container, project, store, last_attempt).run();
    if (outcome || outcome.error().code != ErrorCode::StaleRemoteError || last_attempt) return outcome;
    // Another device pushed first (or is pushing): plan again on what the store now holds.
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

}  // namespace mq::service
