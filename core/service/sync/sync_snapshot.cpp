#include "core/service/sync/sync_snapshot.h"

#include "core/checks/validation.h"
#include "core/domain/context_scan.h"
#include "core/domain/file_writer.h"
#include "core/domain/local_file_probe.h"
#include "core/domain/path_safety.h"
#include "core/domain/sync_path_policy.h"
#include "core/domain/synced_file.h"
#include "core/domain/tracked_entry.h"
#include "core/model/context_selection.h"
#include "core/service/sync/store_binding.h"
#include "core/storage/repository/file_state_repository.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/storage/repository/tracked_context_repository.h"
#include "core/storage/savepoint.h"
#include "core/util/folder_names.h"
#include "core/util/keyed_merge.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory_resource>
#include <set>
#include <system_error>
#include <unordered_set>

namespace mq::service {

namespace {

namespace fs = std::filesystem;
using domain::SyncSnapshotEntry;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSnapshotPendingLimit = 1000;

// What the first hold of the database lock reads.
struct SnapshotRows {
  storage::FileStateSyncRows file_states;
  std::vector<std::string> tracked_paths;
  std::vector<model::PendingChange> pending;
  // The manifest this device last wrote or confirmed, to judge the one read against.
  std::optional<KnownManifest> known;
};

// Row deletions found while deciding paths, carried out under the second hold of the lock.
struct RowCleanup {
  // Build or dependency paths without a base: pending rows and the file state go.
  std::vector<std::string> build_paths;
  // A pending creation whose path became a folder or other non-file: its pending rows go.
  std::vector<std::string> non_file_pending_paths;
};

// Include paths in order of first mention, each text once. The set views the texts it is
// given, which outlive the list (the rows, the manifest and the selection being built), so a
// path is hashed and copied only once; its nodes come from one arena that goes with it.
class IncludeList {
 public:
  explicit IncludeList(std::size_t expected) : arena_(expected * kNodeBytes + 1024), seen_(&arena_) {
    paths_.reserve(expected);
    seen_.reserve(expected);
  }
  void add(std::string_view path) {
    if (seen_.insert(path).second) paths_.emplace_back(path);
  }
  [[nodiscard]] bool contains(std::string_view path) const { return seen_.contains(path); }
  [[nodiscard]] std::vector<std::string> take() {
    seen_.clear();
    return std::move(paths_);
  }

 private:
  static constexpr std::size_t kNodeBytes = 32;
  std::vector<std::string> paths_;
  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_set<std::string_view> seen_;
};

// Runs one hold of the database lock and adds the time it was held.
template <typename Operation>
auto timed_hold(CoreServiceContainer& container, std::chrono::nanoseconds& held, Operation&& operation) {
  const auto start = Clock::now();
  auto result = container.with_database(std::forward<Operation>(operation));
  held += Clock::now() - start;
  return result;
}

bool has_base(const storage::FileStateSyncColumns* state) {
  return state != nullptr && state->base_hash.has_value();
}

std::unordered_set<std::string_view> paths_with_base(const std::vector<storage::FileStateSyncColumns>& states) {
  std::unordered_set<std::string_view> paths;
  for (const auto& state : states) {
    if (state.base_hash) paths.insert(state.relative_path);
  }
  return paths;
}

// The hashes a path's content is already known by, on the base side and the store's: the
// bytes of a local file that matches either are never sent, so a snapshot does not keep them.
// A scan asks once for each file it reads: none when every digest was kept, a few after a few
// edits, every file at a first sync. The first few questions look through the rows and the
// manifest (a pass that sends one edit would otherwise index every path of the project for it);
// more than that, and they are indexed.
class SnapshotKnownHashes {
 public:
  SnapshotKnownHashes(const std::vector<storage::FileStateSyncColumns>& states,
                      const std::optional<model::CloudManifest>& manifest)
      : states_(states), manifest_(manifest) {}

  // Whether the content may go out: it is neither the base nor what the store holds.
  [[nodiscard]] bool unknown(std::string_view path, std::string_view hash) {
    if (!indexed_ && ++questions_ > kLookThroughLimit) index();
    if (!indexed_) return !matches(base_hash_of(path), hash) && !matches(remote_hash_of(path), hash);
    return !matches(base_, path, hash) && !matches(remote_, path, hash);
  }

  // How many questions are answered by a look through before the paths are indexed.
  static constexpr std::size_t kLookThroughLimit = 8;

 private:
  using Hashes = std::unordered_map<std::string_view, std::string_view>;
  static bool matches(const Hashes& hashes, std::string_view path, std::string_view hash) {
    const auto found = hashes.find(path);
    return found != hashes.end() && domain::content_hashes_match(found->second, hash);
  }
  static bool matches(std::optional<std::string_view> known, std::string_view hash) {
    return known && domain::content_hashes_match(*known, hash);
  }
  // What the index would hold for the path, found by a look through: of several rows of one
  // path the last one with a base, of several manifest entries the first.
  [[nodiscard]] std::optional<std::string_view> base_hash_of(std::string_view path) const {
    for (auto state = states_.rbegin(); state != states_.rend(); ++state) {
      if (state->base_hash && state->relative_path == path) return *state->base_hash;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::string_view> remote_hash_of(std::string_view path) const {
    if (!manifest_) return std::nullopt;
    for (const auto& resource : manifest_->tracked_resources) {
      if (resource.relative_path == path) return resource.hash;
    }
    return std::nullopt;
  }
  void index() {
    indexed_ = true;
    base_.reserve(states_.size());
    for (const auto& state : states_) {
      if (state.base_hash) base_.insert_or_assign(state.relative_path, *state.base_hash);
    }
    if (!manifest_) return;
    remote_.reserve(manifest_->tracked_resources.size());
    for (const auto& resource : manifest_->tracked_resources) remote_.emplace(resource.relative_path, resource.hash);
  }

  const std::vector<storage::FileStateSyncColumns>& states_;
  const std::optional<model::CloudManifest>& manifest_;
  std::size_t questions_ = 0;
  bool indexed_ = false;
  Hashes base_;
  Hashes remote_;
};

Result<SnapshotRows> read_rows(storage::Database& db, const model::Project& project,
                               const std::optional<model::CloudManifest>& manifest) {
  const std::string& project_id = project.id;
  // States recorded against another store than the project's own say nothing about this one.
  MQ_TRY(bind_file_states_to_store(db, project));
  SnapshotRows rows;
  if (manifest) rows.known = MQ_TRY(known_manifest_to_judge(db, project, *manifest));
  rows.file_states = MQ_TRY(storage::FileStateRepository::list_sync_columns_for_project(db, project_id));
  auto tracked = MQ_TRY(storage::TrackedContextRepository::list_for_project(db, project_id));
  for (auto& context : tracked) {
    if (context.is_active) rows.tracked_paths.push_back(std::move(context.relative_path));
  }
  // A failed read of the queue is not fatal: the scan still sees every edit on disk.
  auto pending = storage::PendingQueueRepository::list_pending(db, project_id, kSnapshotPendingLimit);
  if (pending) rows.pending = std::move(*pending);

  // The paths with a base are indexed only when the queue holds a build path at all.
  std::optional<std::unordered_set<std::string_view>> based_paths;
  for (const auto& change : rows.pending) {
    if (!domain::is_build_or_dependency_path(change.relative_path)) continue;
    if (!based_paths) based_paths = paths_with_base(rows.file_states.rows);
    if (!based_paths->contains(change.relative_path)) {
      (void)storage::PendingQueueRepository::remove_for_path(db, project_id, change.relative_path);
    }
  }
  return rows;
}

// Whether the folder holds no entry at all; an error when it cannot be read.
Result<bool> holds_no_entry(const fs::path& folder) {
  std::error_code error;
  const fs::directory_iterator first(folder, error);
  if (error) {
    return fail(ErrorCode::IoError,
                fmt::format("Cannot read the project folder '{}': {}", util::path_text(folder), error.message()));
  }
  return first == fs::directory_iterator();
}

// The project folder must be there, and must not stand empty where this device synchronised
// files: a disk that is not mounted (a USB stick pulled out) leaves its mount point behind as an
// empty folder, which a scan would read as every file deleted. The pass would push those
// deletions and every other device would then delete its copies; or it would download every file
// into the stand-in, which the disk hides again once it is back. A folder emptied of its last
// entry by hand is rare enough to ask for one entry back before anything goes out.
VoidResult check_local_folder(const model::Project& project, const SnapshotRows& rows) {
  if (!project.local_path) {
    return fail(ErrorCode::ValidationError,
                "Cannot reconcile sync snapshots: workspace has no local folder bound on this device.");
  }
  std::error_code error;
  (void)fs::status(*project.local_path, error);
  if (error || !fs::exists(*project.local_path, error)) {
    return fail(ErrorCode::ValidationError,
                fmt::format("Cannot reconcile sync snapshots: local directory '{}' does not exist on disk.",
                            *project.local_path));
  }
  const bool synced =
      std::ranges::any_of(rows.file_states.rows, [](const auto& state) { return state.base_hash.has_value(); });
  if (synced && MQ_TRY(holds_no_entry(*project.local_path))) {
    return fail(AppError::validation(fmt::format(
        "The folder of '{}' ({}) is empty, though this device synchronised its files there: nothing was uploaded, "
        "downloaded or deleted. If the folder is on a disk that is not mounted (a USB stick pulled out), plug it in "
        "and sync again. If you emptied it on purpose and mean to delete the project's files on every device, put "
        "any file in the folder first (an empty one will do) and sync again.",
        project.display_name(), *project.local_path)));
  }
  return {};
}

// Each manifest path once normalised: the key it is planned under is the normalised form, or
// the text itself when it does not normalise (the planner then refuses the whole plan).
struct ManifestPathKey {
  std::string_view key;
  bool normalised = false;
};

// The key of one path, as above.
std::string manifest_path_key(std::string_view path) {
  auto normalised = checks::validate_relative_path(path);
  return normalised ? std::move(*normalised) : std::string(path);
}

// The keys view the manifest's own texts when they are normalised already (the usual case),
// else normalised copies kept in `copies`, whose elements never move.
std::vector<ManifestPathKey> manifest_path_keys(const std::optional<model::CloudManifest>& manifest,
                                                std::deque<std::string>& copies) {
  std::vector<ManifestPathKey> keys;
  if (!manifest) return keys;
  keys.reserve(manifest->tracked_resources.size());
  for (const auto& resource : manifest->tracked_resources) {
    const std::string_view path = resource.relative_path;
    if (checks::is_plain_relative_path(path)) {
      keys.push_back({path, true});
      continue;
    }
    auto normalised = checks::validate_relative_path(path);
    if (normalised) {
      keys.push_back({copies.emplace_back(std::move(*normalised)), true});
    } else {
      keys.push_back({path, false});
    }
  }
  return keys;
}

model::ContextSelection snapshot_selection(const SnapshotRows& rows, const std::vector<ManifestPathKey>& manifest_keys,
                                           const fs::path& root) {
  model::ContextSelection selection = model::ContextSelection::default_selection();
  // The paths the project knows name the files they spell, never patterns: "rules[v2].md" is
  // that file, and a tracked "a*b.md" does not pull "aXb.md" into the plan.
  IncludeList includes(rows.tracked_paths.size() + rows.file_states.rows.size() + rows.pending.size());
  std::deque<std::string> tracked_forms;
  for (const auto& entry : rows.tracked_paths)
    includes.add(tracked_forms.emplace_back(domain::tracked_include_path(entry)));
  for (const auto& state : rows.file_states.rows) {
    if (state.base_hash || !domain::is_build_or_dependency_path(state.relative_path)) includes.add(state.relative_path);
  }
  for (const auto& change : rows.pending) includes.add(change.relative_path);
  // A manifest path is looked at as the file it names and nothing more: a local folder there
  // would pull other files into the plan. One already included (the usual synced file) needs
  // no second look.
  for (const auto& [path, normalised] : manifest_keys) {
    if (!normalised || includes.contains(path) || domain::sync_path_refusal(path)) continue;
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(root / path, error))) continue;
    includes.add(path);
  }
  selection.include_paths = includes.take();
  selection.exclude_patterns.clear();
  selection.include_default_secret_exclusions = true;
  selection.include_default_build_exclusions = true;
  selection.max_file_size_bytes = model::ContextSelection::kDefaultMaxFileSizeBytes;
  return selection;
}

// How one path shows locally.
struct LocalView {
  // Absent: an entry without hash. MaybeAbsent: the same once the disk confirms nothing is there.
  enum class Kind { NoEntry, Absent, MaybeAbsent, Present, Unreadable };
  Kind kind = Kind::NoEntry;
  std::optional<std::string> hash;
  std::optional<uint64_t> size;

  static LocalView none() { return {}; }
  static LocalView absent() { return {Kind::Absent, std::nullopt, std::nullopt}; }
  static LocalView maybe_absent() { return {Kind::MaybeAbsent, std::nullopt, std::nullopt}; }
  static LocalView present(std::string hash, std::optional<uint64_t> size = std::nullopt) {
    return {Kind::Present, std::move(hash), size};
  }
};

// What the rows, the scan and the manifest say of one path.
struct PathSources {
  const model::PendingChange* pending = nullptr;
  // The scan's own record: the local view takes its hash over.
  model::ScannedResource* scanned = nullptr;
  const storage::FileStateSyncColumns* state = nullptr;
  bool in_manifest = false;
};

// Everything known about one path while the local view is decided.
struct PathFacts {
  std::string_view path;
  const model::PendingChange* pending;
  model::ScannedResource* scanned;
  const storage::FileStateSyncColumns* state;
  bool in_manifest;
};

class LocalViewDecider {
 public:
  LocalViewDecider(fs::path root, RowCleanup& cleanup)
      : root_(std::move(root)), manifest_looks_(root_), cleanup_(cleanup) {}

  LocalView decide(const PathFacts& facts) {
    LocalView view = decide_by_rows(facts);
    if (view.kind == LocalView::Kind::MaybeAbsent) return confirm_absent(facts.path);
    if (view.kind == LocalView::Kind::NoEntry && facts.in_manifest && !has_base(facts.state)) {
      return look_at_manifest_path(facts.path);
    }
    return view;
  }

 private:
  LocalView decide_by_rows(const PathFacts& facts) {
    const auto* pending = facts.pending;
    // Not const: the view moves the scan's hash over (a const record would copy it, one
    // allocation for every file of the project).
    auto* scanned = facts.scanned;
    const auto* state = facts.state;
    if (domain::is_build_or_dependency_path(facts.path)) {
      // Never synchronised from here on: the remote copy is removed by the plan.
      if (has_base(state)) return LocalView::absent();
      cleanup_.build_paths.emplace_back(facts.path);
      return LocalView::none();
    }
    // A file the scan just read is what is on disk, whatever an older queued change says.
    if (scanned != nullptr) return LocalView::present(std::move(scanned->content_hash), scanned->size_bytes);
    if (pending != nullptr && pending->change_type == model::ChangeType::Delete) return LocalView::maybe_absent();
    if (pending != nullptr) return decide_unscanned_edit(facts);
    if (has_base(state)) return LocalView::maybe_absent();
    return LocalView::none();
  }

  LocalView decide_unscanned_edit(const PathFacts& facts) {
    const auto* pending = facts.pending;
    const auto* state = facts.state;
    if (state != nullptr) {
      if (const auto local = state->current_local_hash()) return LocalView::present(std::string(*local));
      if (state->base_hash) return LocalView::maybe_absent();
      return pending->content_hash ? LocalView::present(*pending->content_hash) : LocalView::none();
    }
    if (!pending->content_hash) return LocalView::none();
    const auto probe = domain::probe_local_path(root_, facts.path, 0);
    if (probe.kind != domain::LocalPathKind::Missing && probe.kind != domain::LocalPathKind::RegularFile) {
      cleanup_.non_file_pending_paths.emplace_back(facts.path);
      return LocalView::none();
    }
    return LocalView::present(*pending->content_hash);
  }

  // "Gone locally" only when nothing but a folder stands there: a file the scan could not
  // read, or a link where a synced file was, must not turn into a remote deletion.
  // A file found under another spelling of the name or of a folder on its way (a folder that
  // folds letter case: the user renamed "review.mdc" to "Review.mdc", or "notes/" to "Notes/")
  // shows under its own path; this one is gone.
  LocalView confirm_absent(std::string_view path) {
    const auto probe = domain::probe_local_path(root_, path, 0);
    if (probe.kind == domain::LocalPathKind::Missing || probe.kind == domain::LocalPathKind::Directory ||
        !listed_.lists(root_, path)) {
      return LocalView::absent();
    }
    return {LocalView::Kind::Unreadable, std::nullopt, std::nullopt};
  }

  // A path only the manifest names: a file the scan left out (a secret name, not selected)
  // or a link there would be overwritten by a download, so it shows with its own hash and
  // the planner reports the difference instead.
  LocalView look_at_manifest_path(std::string_view path) {
    if (domain::sync_path_refusal(path)) return LocalView::none();
    const auto probe =
        domain::probe_local_path(manifest_looks_, path, model::ContextSelection::kDefaultMaxFileSizeBytes);
    switch (probe.kind) {
      case domain::LocalPathKind::Missing:
      case domain::LocalPathKind::Directory:
        return LocalView::none();
      case domain::LocalPathKind::RegularFile:
      case domain::LocalPathKind::Symlink:
        // Found under another spelling of its name, as above: this one is not there.
        if (!listed_.lists(root_, path)) return LocalView::none();
        if (probe.content_hash) return LocalView::present(*probe.content_hash, probe.size_bytes);
        break;
      case domain::LocalPathKind::Other:
      case domain::LocalPathKind::Unreachable:
        break;
    }
    return {LocalView::Kind::Unreadable, std::nullopt, std::nullopt};
  }

  fs::path root_;
  // The paths come in order, so those of one folder one after another.
  domain::ProbeFolders manifest_looks_;
  util::ListedNames listed_;
  RowCleanup& cleanup_;
};

}  // namespace

namespace {

using PathsWithSources = util::KeyedItems<PathSources>;

// One source's paths in text order, each once, as `fold` merges the entries of one path.
template <typename Items, typename Source, typename Fold>
PathsWithSources source_in_order(Items& items, Source source, Fold fold) {
  PathsWithSources paths;
  paths.reserve(items.size());
  for (auto& item : items) paths.push_back(source(item));
  util::order_and_fold(paths, fold);
  return paths;
}

// Every path the manifest, the queue, the scan or a file state names, once and in text order,
// with what each of them says of it. Of several queued changes the most recently detected
// wins; of several rows of one path, the last.
PathsWithSources paths_with_sources(const std::vector<ManifestPathKey>& manifest_keys, const SnapshotRows& rows,
                                    model::ContextScanResult& scan) {
  const auto manifest = source_in_order(
      manifest_keys,
      [](const ManifestPathKey& key) { return PathsWithSources::value_type(key.key, {.in_manifest = true}); },
      [](PathSources&, const PathSources&) {});
  const auto pending = source_in_order(
      rows.pending,
      [](const model::PendingChange& change) {
        return PathsWithSources::value_type(change.relative_path, {.pending = &change});
      },
      [](PathSources& kept, const PathSources& later) {
        if (kept.pending->detected_at <= later.pending->detected_at) kept.pending = later.pending;
      });
  const auto scanned = source_in_order(
      scan.resources,
      [](model::ScannedResource& resource) {
        return PathsWithSources::value_type(resource.relative_path, {.scanned = &resource});
      },
      [](PathSources& kept, const PathSources& later) { kept.scanned = later.scanned; });
  const auto states = source_in_order(
      rows.file_states.rows,
      [](const storage::FileStateSyncColumns& state) {
        return PathsWithSources::value_type(state.relative_path, {.state = &state});
      },
      [](PathSources& kept, const PathSources& later) { kept.state = later.state; });
  return util::merge_in_key_order<PathSources>({&manifest, &pending, &scanned, &states},
                                               [](PathSources& into, const PathSources& from) {
                                                 into.in_manifest = into.in_manifest || from.in_manifest;
                                                 if (from.pending != nullptr) into.pending = from.pending;
                                                 if (from.scanned != nullptr) into.scanned = from.scanned;
                                                 if (from.state != nullptr) into.state = from.state;
                                               });
}

// The row's revision as a snapshot holds it: a text of its own, the list's going with the rows.
std::optional<std::string> revision_text(const storage::FileStateSyncRows& rows,
                                         const storage::FileStateSyncColumns& row) {
  const auto revision = rows.revision_of(row);
  return revision ? std::optional<std::string>(*revision) : std::nullopt;
}

std::optional<std::string> manifest_origin(const model::ManifestResource& resource) {
  if (!resource.metadata || !resource.metadata->is_object()) return std::nullopt;
  const auto found = resource.metadata->find("origin");
  if (found == resource.metadata->end() || !found->is_string()) return std::nullopt;
  return found->template get<std::string>();
}

// One entry per file state with a base, in the rows' order. Taken last, when nothing else
// looks at the rows any more: their texts move over instead of being copied, and the rows are
// gone once it returns (their memory free for what the pass builds next).
std::vector<SyncSnapshotEntry> take_base_view(SnapshotRows& rows) {
  storage::FileStateSyncRows states = std::move(rows.file_states);
  rows.file_states = {};
  std::vector<SyncSnapshotEntry> base;
  base.reserve(states.rows.size());
  for (auto& state : states.rows) {
    if (!state.base_hash) continue;
    base.push_back(
        {std::nullopt, std::move(state.relative_path), std::move(state.base_hash), revision_text(states, state)});
  }
  return base;
}

// The local entry's path: the scan's own text (equal to the key) moves over when the view
// came from the scan, which is done with it; any other is copied.
std::string local_entry_path(std::string_view path, model::ScannedResource* scanned) {
  return scanned != nullptr ? std::move(scanned->relative_path) : std::string(path);
}

std::vector<SyncSnapshotEntry> remote_view(const SnapshotRows& rows,
                                           const std::optional<model::CloudManifest>& manifest,
                                           const std::optional<std::string>& current_remote_version) {
  std::vector<SyncSnapshotEntry> remote;
  if (!manifest) {
    // Without a manifest the remote side repeats the base: no remote change can be planned.
    for (const auto& state : rows.file_states.rows) {
      if (!state.base_hash) continue;
      remote.push_back({std::nullopt, state.relative_path, state.base_hash, revision_text(rows.file_states, state)});
    }
    return remote;
  }
  remote.reserve(manifest->tracked_resources.size());
  for (const auto& resource : manifest->tracked_resources) {
    remote.push_back({resource.size_bytes, resource.relative_path, resource.hash, current_remote_version,
                      manifest_origin(resource)});
  }
  return remote;
}

void drop_paths(std::vector<SyncSnapshotEntry>& entries, const std::set<std::string, std::less<>>& paths) {
  if (paths.empty()) return;
  std::erase_if(entries,
                [&](const SyncSnapshotEntry& entry) { return paths.contains(manifest_path_key(entry.relative_path)); });
}

// Paths the snapshot leaves out of every view are left out of the judgement too.
void leave_out_paths(LineageJudgement& judgement, const std::set<std::string, std::less<>>& paths) {
  if (paths.empty()) return;
  std::erase_if(judgement.bases, [&](const auto& judged) { return paths.contains(judged.first); });
  std::erase_if(judgement.kept, [&](const std::string& path) { return paths.contains(path); });
  std::erase_if(judgement.contested, [&](const std::string& path) { return paths.contains(path); });
}

void clean_up_rows(storage::Database& db, const std::string& project_id, const RowCleanup& cleanup) {
  // Best effort, one statement each: the path is treated as decided whether or not they stick.
  for (const auto& path : cleanup.build_paths) {
    (void)storage::PendingQueueRepository::remove_for_path(db, project_id, path);
    (void)storage::FileStateRepository::remove(db, project_id, path);
  }
  for (const auto& path : cleanup.non_file_pending_paths) {
    (void)storage::PendingQueueRepository::remove_for_path(db, project_id, path);
  }
}

}  // namespace

Result<LocalSyncSnapshot> reconcile_sync_snapshots(CoreServiceContainer& container, const model::Project& project,
                                                   const std::optional<model::CloudManifest>& manifest,
                                                   const std::optional<std::string>& current_remote_version,
                                                   SnapshotStats* stats, SnapshotBytes bytes) {
  const auto started = Clock::now();
  std::chrono::nanoseconds lock_held{};
  SnapshotRows rows =
      MQ_TRY(timed_hold(container, lock_held, [&](storage::Database& db) { return read_rows(db, project, manifest); }));

  LocalSyncSnapshot snapshot;
  for (const auto& state : rows.file_states.rows) {
    snapshot.base_remote_version = revision_text(rows.file_states, state);
    if (snapshot.base_remote_version) break;
  }

  // The folder is scanned and hashed without the database lock.
  MQ_TRY_VOID(check_local_folder(project, rows));
  const fs::path root(*project.local_path);
  std::deque<std::string> normalised_manifest_paths;
  const std::vector<ManifestPathKey> manifest_keys = manifest_path_keys(manifest, normalised_manifest_paths);
  RowCleanup cleanup;
  std::set<std::string, std::less<>> unreadable;
  // The scan, and the index of every path over it, end with this block: the views built after
  // it come from the rows and the manifest alone, and a pass over tens of thousands of files
  // holds far less at its peak without them (each megabyte the heap grows by is one the kernel
  // backs at its first touch).
  {
    // A file unchanged since a scan (of this process or, through the data folder, of an earlier
    // one) read it is not read again.
    std::optional<SnapshotKnownHashes> known;
    std::optional<domain::ScannedBytes> changed;
    if (bytes == SnapshotBytes::KeepChanged) {
      known.emplace(rows.file_states.rows, manifest);
      changed.emplace([&known](std::string_view path, std::string_view hash) { return known->unknown(path, hash); });
    }
    snapshot.writer_temporaries.emplace(&domain::is_writer_temporary_name);
    auto scan = MQ_TRY(domain::scan_context_tree(root, snapshot_selection(rows, manifest_keys, root),
                                                 &container.scan_digests(), container.tree_entry_limit(),
                                                 changed ? &*changed : nullptr, &*snapshot.writer_temporaries));
    container.save_scan_digests();
    if (changed) snapshot.changed_files = changed->take_all();

    const PathsWithSources paths = paths_with_sources(manifest_keys, rows, scan);

    LocalViewDecider decider(root, cleanup);
    snapshot.local_entries.reserve(paths.size());
    for (const auto& [path, sources] : paths) {
      LocalView view = decider.decide({path, sources.pending, sources.scanned, sources.state, sources.in_manifest});
      switch (view.kind) {
        case LocalView::Kind::NoEntry:
          break;
        case LocalView::Kind::Absent:
        case LocalView::Kind::MaybeAbsent:
          snapshot.local_entries.push_back({std::nullopt, std::string(path), std::nullopt});
          break;
        case LocalView::Kind::Present:
          snapshot.local_entries.push_back({view.size, local_entry_path(path, sources.scanned), std::move(view.hash)});
          break;
        case LocalView::Kind::Unreadable:
          unreadable.emplace(path);
          break;
      }
    }
  }

  snapshot.remote_entries = remote_view(rows, manifest, current_remote_version);
  snapshot.base_entries = take_base_view(rows);
  if (manifest) {
    snapshot.lineage = judge_manifest_lineage(rows.known, *manifest, snapshot.base_entries);
    leave_out_paths(snapshot.lineage, unreadable);
    apply_judged_bases(snapshot.base_entries, snapshot.lineage.bases);
  }
  drop_paths(snapshot.base_entries, unreadable);
  drop_paths(snapshot.remote_entries, unreadable);
  snapshot.unreadable_paths.assign(unreadable.begin(), unreadable.end());

  if (!cleanup.build_paths.empty() || !cleanup.non_file_pending_paths.empty()) {
    MQ_TRY_VOID(timed_hold(container, lock_held, [&](storage::Database& db) -> VoidResult {
      return storage::in_one_commit(db, "snapshot_cleanup", [&]() -> VoidResult {
        clean_up_rows(db, project.id, cleanup);
        return {};
      });
    }));
  }
  if (stats != nullptr) {
    stats->database_lock_held = lock_held;
    stats->total = Clock::now() - started;
  }
  return snapshot;
}

domain::SyncPlanRequestView plan_request_from_snapshot(const std::string& project_id, const LocalSyncSnapshot& snapshot,
                                                       const std::optional<std::string>& current_remote_version) {
  return domain::SyncPlanRequestView{
      .project_id = project_id,
      .base_entries = snapshot.base_entries,
      .local_entries = snapshot.local_entries,
      .remote_entries = snapshot.remote_entries,
      .base_remote_version = snapshot.base_remote_version,
      .current_remote_version = current_remote_version,
  };
}

}  // namespace mq::service
