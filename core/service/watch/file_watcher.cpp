/*
 * Collects filesystem events for the watched projects and turns them into pending changes on a
 * flush. Notifier results arrive on a shared channel; drain_events takes them, finds the project
 * each path belongs to and keeps matching paths in pending_paths_, which flush_collected then
 * evaluates against the disk. One mutex guards the watched and too-large projects, one the status
 * fields and one the pending paths. They are never held together, and none is held during a call
 * to the notifier, so draining and flushing work on a copy of the project map.
 */
#include "core/service/watch/file_watcher.h"

#include "core/domain/context_presets.h"
#include "core/domain/path_safety.h"
#include "core/domain/tree_bound.h"
#include "core/logging/logger.h"
#include "core/service/watch/change_evaluation.h"
#include "core/storage/repository/pending_queue_repository.h"
#include "core/util/unicode.h"

#include <fmt/format.h>

#include <system_error>

namespace mq::service {
namespace {

namespace fs = std::filesystem;

logging::Logger watcher_log() {
  return logging::logger("marrowquill_core::service::file_watcher");
}

// Whether the path is absolute and every component after the leading slash is a name: no
// empty, "." or ".." component and no trailing slash. Two such paths compare by components
// exactly as they compare by bytes.
bool is_plain_absolute(std::string_view text) {
  // A lone "/" is refused as well: it has no name after the slash, and the byte comparison in
  // relative_to_root expects a base without a trailing slash.
  if (text.size() < 2 || text.front() != '/') return false;
  for (std::size_t start = 1;;) {
    const std::size_t slash = text.find('/', start);
    // For "/a/" the first round reads "a" and the second starts at the end of the text, reads an
    // empty part and returns false.
    const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The path relative to the project root, or none when the path is the root itself or lies
// outside it (compared by whole components).
std::optional<std::string> relative_to_root(const fs::path& path, const fs::path& root) {
  // The notifier joins names onto the canonical roots, so the byte comparison decides every
  // event of a flood without splitting either path into components.
  const std::string_view text = path.native();
  const std::string_view base = root.native();
  if (is_plain_absolute(text) && is_plain_absolute(base)) {
    // With base "/p", "/p/docs/a.md" has a slash at index 2 and yields "docs/a.md", while
    // "/pq/a.md" has a "q" there and is outside. The length test rules out the root itself and
    // keeps the index in range.
    if (text.size() <= base.size() || !text.starts_with(base) || text[base.size()] != '/') return std::nullopt;
    return util::lossy_utf8(text.substr(base.size() + 1));
  }
  if (!domain::lies_under(path, root)) return std::nullopt;
  const fs::path relative = path.lexically_relative(root);
  if (relative.empty() || relative == ".") return std::nullopt;
  return util::lossy_utf8(relative.generic_string());
}

}  // namespace

FileWatcher::FileWatcher(std::chrono::milliseconds debounce_interval, std::shared_ptr<NotifierChannel> channel,
                         std::unique_ptr<RecursiveNotifier> notifier, std::size_t tree_entry_limit)
    : debounce_interval_(debounce_interval),
      channel_(std::move(channel)),
      notifier_(std::move(notifier)),
      tree_entry_limit_(tree_entry_limit) {}

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(std::chrono::milliseconds debounce_interval, Options options) {
  // The notifier and the watcher share this one channel, which is how results reach drain_events.
  auto channel = std::make_shared<NotifierChannel>();
  auto notifier = RecursiveNotifier::create(channel, options.defer_notifier, options.tree_entry_limit);
  if (!notifier) {
    return fail(AppError::internal(fmt::format("Failed to initialize native watcher: {}", notifier.error().message)));
  }
  return std::unique_ptr<FileWatcher>(
      new FileWatcher(debounce_interval, std::move(channel), std::move(*notifier), options.tree_entry_limit));
}

VoidResult FileWatcher::watch_project(std::string_view project_id, const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    return fail(AppError::validation(fmt::format("Cannot watch non-existent project directory: {}", root.string())));
  }
  // Event paths are compared with this root by their text, so a root given through a link has to
  // be resolved before it is watched and stored.
  const fs::path canonical = fs::canonical(root, error);
  if (error) {
    return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize project path: {}", error.message()));
  }
  const auto watched = notifier_->watch(canonical);
  if (!watched) {
    std::string message =
        fmt::format("Watcher failed to watch path {}: {}", canonical.string(), watched.error().message);
    // Only a failure of the notifier itself marks the whole watcher as failed. A bad directory or
    // a tree that is too large is returned to the caller and leaves the state alone.
    set_state(model::WatcherState::Error);
    set_last_error(message);
    return fail(ErrorCode::IoError, std::move(message));
  }
  if (*watched == WatchOutcome::TooLarge) {
    // Not the watcher's failure: the other projects are watched as before.
    hold_too_large(project_id);
    watcher_log().warn("Not watching project {} at {}: {}", project_id, canonical.string(),
                       domain::too_large_to_watch_text(tree_entry_limit_));
    return fail(AppError::validation(
        fmt::format("{}: {}", canonical.string(), domain::too_large_to_watch_text(tree_entry_limit_))));
  }
  {
    // Registered only once the watch stands, so a failed attempt leaves the map as it was. Success
    // also clears an earlier too-large mark, and watching an id again replaces its root and
    // presets.
    std::lock_guard lock(watched_mutex_);
    too_large_projects_.erase(std::string(project_id));
    watched_projects_.insert_or_assign(
        std::string(project_id),
        WatchedProject{std::string(project_id), canonical,
                       std::make_shared<const ProjectPresetPatterns>(ProjectPresetPatterns::detect(canonical))});
  }
  set_state(model::WatcherState::Active);
  return {};
}

// The mark is set and the map entry removed under one lock, so no reader sees the project as both
// watched and too large. The notifier is called after the lock is released, and only if the
// project was being watched.
void FileWatcher::hold_too_large(std::string_view project_id) {
  std::optional<fs::path> earlier_root;
  {
    std::lock_guard lock(watched_mutex_);
    too_large_projects_.emplace(project_id);
    if (const auto found = watched_projects_.find(project_id); found != watched_projects_.end()) {
      earlier_root = found->second.root;
      watched_projects_.erase(found);
    }
  }
  if (earlier_root) notifier_->unwatch(*earlier_root);
}

void FileWatcher::hold_too_large_at(const fs::path& root) {
  // The ids are gathered first because hold_too_large takes the same mutex and erases from the
  // same map; calling it inside the loop would lock twice and break the iteration. Several
  // projects may share the root.
  std::vector<std::string> projects;
  {
    std::lock_guard lock(watched_mutex_);
    for (const auto& [project_id, project] : watched_projects_) {
      if (project.root == root) projects.push_back(project_id);
    }
  }
  for (const auto& project_id : projects) {
    watcher_log().warn("No longer watching project {} at {}: {}", project_id, root.string(),
                       domain::too_large_to_watch_text(tree_entry_limit_));
    hold_too_large(project_id);
  }
}

std::optional<std::string> FileWatcher::too_large_to_watch(std::string_view project_id) {
  std::lock_guard lock(watched_mutex_);
  if (!too_large_projects_.contains(project_id)) return std::nullopt;
  return domain::too_large_to_watch_text(tree_entry_limit_);
}

bool FileWatcher::unwatch_project(std::string_view project_id) {
  std::optional<WatchedProject> removed;
  {
    std::lock_guard lock(watched_mutex_);
    // The mark goes even when the project is not in the watched map. A project held as too large
    // is therefore forgotten here although the answer is false.
    if (const auto held = too_large_projects_.find(project_id); held != too_large_projects_.end()) {
      too_large_projects_.erase(held);
    }
    const auto found = watched_projects_.find(project_id);
    if (found == watched_projects_.end()) return false;
    removed = std::move(found->second);
    watched_projects_.erase(found);
  }
  notifier_->unwatch(removed->root);
  return true;
}

std::size_t FileWatcher::drain_events(storage::Database& db) {
  WatchedMap watched = watched_copy();
  auto results = channel_->take_all();
  // Lives for one drain: tracked entries are read once per project that has events, and a change
  // to them is seen by the next drain.
  TrackedCache tracked_cache;
  if (!results.empty()) {
    std::lock_guard lock(status_mutex_);
    last_event_at_ = util::now_utc();
  }
  for (auto& result : results) {
    if (const auto* error = std::get_if<NotifierError>(&result)) {
      watcher_log().warn("Filesystem watcher error event: {}", error->text);
      // Later results in the batch are still handled. A successful watch_project sets the state
      // back to Active.
      set_state(model::WatcherState::Degraded);
      set_last_error(error->text);
      continue;
    }
    if (const auto* grown = std::get_if<NotifierTreeTooLarge>(&result)) {
      hold_too_large_at(grown->root);
      // hold_too_large_at changes only the shared map. The local copy must lose the project too,
      // or later events in this batch would still be collected for it.
      std::erase_if(watched, [&](const auto& entry) { return entry.second.root == grown->root; });
      continue;
    }
    for (const auto& path : std::get<NotifierEvent>(result).paths) collect(db, watched, path, tracked_cache);
  }
  // Counts channel results, errors included, not paths; one event may carry several.
  return results.size();
}

void FileWatcher::detect_presets_again(WatchedProject& project) {
  // Runs before the lock because it reads the disk. The new set goes into the caller's copy as
  // well as the shared map, so the rest of this drain uses it.
  project.presets = std::make_shared<const ProjectPresetPatterns>(ProjectPresetPatterns::detect(project.root));
  std::lock_guard lock(watched_mutex_);
  const auto found = watched_projects_.find(project.project_id);
  // A project watched again meanwhile keeps what its new watch found.
  if (found != watched_projects_.end() && found->second.root == project.root) found->second.presets = project.presets;
}

void FileWatcher::collect(storage::Database& db, WatchedMap& watched, const fs::path& path,
                          TrackedCache& tracked_cache) {
  if (is_ignored_temp_file(path)) return;
  for (auto& [project_id, project] : watched) {
    auto relative = relative_to_root(path, project.root);
    if (!relative) continue;
    auto cached = tracked_cache.find(project_id);
    if (cached == tracked_cache.end()) {
      cached = tracked_cache.emplace(project_id, compile_tracked_entries(active_tracked_entries(db, project_id))).first;
    }
    // Detection looks at the root and each marker on disk: once per project, not per event.
    if (project.presets == nullptr || domain::is_preset_marker_path(*relative)) detect_presets_again(project);
    if (matches_tracked_path(*project.presets, *relative, cached->second)) {
      std::lock_guard lock(pending_mutex_);
      // A set keeps each project and path pair once, so ten saves of one file before a flush lead
      // to one evaluation.
      pending_paths_.emplace(project_id, std::move(*relative));
    }
    // The first project whose root holds the path settles it, whether or not the path matched;
    // later projects in the map are not asked.
    return;
  }
}

Result<std::vector<model::PendingChange>> FileWatcher::flush_events(storage::Database& db) {
  // The latest possible time point stands for no deadline, so all collected paths are evaluated.
  return flush_collected(db, std::chrono::steady_clock::time_point::max());
}

Result<std::vector<model::PendingChange>> FileWatcher::flush_events_until(
    storage::Database& db, std::chrono::steady_clock::time_point deadline) {
  // Bounded by what the kernel holds, so it runs even at the deadline: whatever it reads is
  // only collected then, and kept for the next flush. It waits for the notifier's thread only
  // until the deadline, as the flush waits for its locks.
  (void)notifier_->read_queued(deadline);
  return flush_collected(db, deadline);
}

Result<std::vector<model::PendingChange>> FileWatcher::flush_collected(storage::Database& db,
                                                                       std::chrono::steady_clock::time_point deadline) {
  (void)drain_events(db);
  std::set<Candidate> candidates;
  {
    std::lock_guard lock(pending_mutex_);
    // Swapping empties the shared set under a short lock, so evaluation runs without it and new
    // paths can be collected meanwhile. Paths left over from an earlier flush are taken too.
    candidates.swap(pending_paths_);
  }
  // Copied after the drain, so a project that the drain found too large is already gone.
  const WatchedMap watched = watched_copy();
  std::vector<model::PendingChange> changes;
  for (auto it = candidates.begin(); it != candidates.end(); ++it) {
    // Tested before each candidate: with a deadline already past, nothing is evaluated and every
    // path, the current one included, goes back.
    if (std::chrono::steady_clock::now() >= deadline) {
      // Out of time: what is left stays collected for the next flush.
      std::lock_guard lock(pending_mutex_);
      pending_paths_.insert(it, candidates.end());
      break;
    }
    const auto& [project_id, relative_path] = *it;
    const auto project = watched.find(project_id);
    // Paths of a project that is no longer watched are dropped, not kept for later.
    if (project == watched.end()) continue;
    auto change = evaluate_path_change(db, project_id, project->second.root, relative_path);
    // One failing path is logged and dropped, and the rest go on. The flush itself still succeeds,
    // so callers learn of such a failure only from the log.
    if (!change) {
      watcher_log().warn("Failed to evaluate change of '{}' in project {}: {}", relative_path, project_id,
                         change.error().to_text());
      continue;
    }
    if (*change) changes.push_back(std::move(**change));
  }
  return changes;
}

// Each group of fields is read under its own lock, so the parts may come from slightly different
// moments. A queue count that cannot be read is reported as zero.
model::WatcherHealth FileWatcher::health(storage::Database& db) {
  model::WatcherHealth health;
  {
    std::lock_guard lock(status_mutex_);
    health.state = state_;
    health.last_event_at = last_event_at_;
    health.last_error = last_error_;
  }
  {
    std::lock_guard lock(watched_mutex_);
    health.watched_projects_count = watched_projects_.size();
  }
  auto pending = storage::PendingQueueRepository::count_pending(db, std::nullopt);
  health.pending_queue_count = pending && *pending > 0 ? static_cast<std::uint64_t>(*pending) : 0;
  return health;
}

// The copy lets callers walk the projects without the lock. Preset patterns are held by shared
// pointer, so they are shared with the copy and not duplicated.
FileWatcher::WatchedMap FileWatcher::watched_copy() {
  std::lock_guard lock(watched_mutex_);
  return watched_projects_;
}

void FileWatcher::set_state(model::WatcherState state) {
  std::lock_guard lock(status_mutex_);
  state_ = state;
}

void FileWatcher::set_last_error(std::string text) {
  std::lock_guard lock(status_mutex_);
  last_error_ = std::move(text);
}

}  // namespace mq::service
