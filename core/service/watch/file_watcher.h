#pragma once

#include "core/model/pending_change.h"
#include "core/model/sync_state.h"
#include "core/result.h"
#include "core/service/watch/change_evaluation.h"
#include "core/service/watch/recursive_notifier.h"
#include "core/storage/db.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mq::service {

struct WatchedProject {
  std::string project_id;
  std::filesystem::path root;  // canonical
  // Found when the watch began, found again when a preset's marker path changes.
  std::shared_ptr<const ProjectPresetPatterns> presets;
};

// Observes the folders of the registered projects and turns edits of tracked context files
// into pending changes in two stages: draining only collects candidate (project, path) pairs,
// so a burst of saves costs nothing; a flush evaluates each candidate once. Every operation
// runs on its caller's thread, which holds the database lock and then the container's watcher
// lock; the notifier's own thread only queues raw results.
class FileWatcher {
 public:
  struct Options {
    // Keeps the notifier from reading until start_notifier(), so the kernel queue can fill.
    bool defer_notifier = false;
    // The most entries a walk of one project's tree looks at, and the most folders watched for
    // one project: a project with more is too large to watch.
    std::size_t tree_entry_limit = domain::kDefaultTreeEntryLimit;
  };

  // The interval is kept for the container's diagnostics; a flush evaluates whatever has been
  // collected, so nothing is delayed by it. Fails with INTERNAL_ERROR when inotify is unusable.
  [[nodiscard]] static Result<std::unique_ptr<FileWatcher>> create(std::chrono::milliseconds debounce_interval,
                                                                   Options options);
  [[nodiscard]] static Result<std::unique_ptr<FileWatcher>> create(std::chrono::milliseconds debounce_interval) {
    return create(debounce_interval, Options{});
  }

  // Watches the project's folder tree, replacing an earlier root of the project (whose kernel
  // watches stay until the project is unwatched). A tree over the bound is not watched at all:
  // the project is held as too large to watch (VALIDATION_ERROR with the sentence of
  // too_large_to_watch), and its earlier root is no longer watched either.
  [[nodiscard]] VoidResult watch_project(std::string_view project_id, const std::filesystem::path& root);
  // False when the project was not watched. A project held as too large is no longer held so.
  bool unwatch_project(std::string_view project_id);
  // What the project's state says when the project's tree is (or grew) too large to watch: its
  // files are then synced on demand only. None for every other project.
  [[nodiscard]] std::optional<std::string> too_large_to_watch(std::string_view project_id);

  // Takes every waiting notifier result and collects the tracked candidates; never fails.
  std::size_t drain_events(storage::Database& db);
  // Drains, then evaluates each candidate once. A candidate whose evaluation fails is logged
  // and dropped; the others still run, so one bad file cannot hide the edits of the rest.
  [[nodiscard]] Result<std::vector<model::PendingChange>> flush_events(storage::Database& db);
  // The flush before the process ends: first reads on the caller's thread what the kernel has
  // queued by now, so a change made before the call is in it however far behind the
  // notifier's thread is (unless that thread is still busy with a read at the deadline); then
  // flushes as flush_events, but evaluates no candidate once the deadline has passed: those
  // left wait, collected, for the next flush.
  [[nodiscard]] Result<std::vector<model::PendingChange>> flush_events_until(
      storage::Database& db, std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] model::WatcherHealth health(storage::Database& db);

  [[nodiscard]] std::chrono::milliseconds debounce_interval() const { return debounce_interval_; }
  // Folders with a kernel watch, over all projects.
  [[nodiscard]] std::size_t native_watch_count() { return notifier_->watch_count(); }
  void start_notifier() { notifier_->start_reading(); }

 private:
  FileWatcher(std::chrono::milliseconds debounce_interval, std::shared_ptr<NotifierChannel> channel,
              std::unique_ptr<RecursiveNotifier> notifier, std::size_t tree_entry_limit);

  using WatchedMap = std::map<std::string, WatchedProject, std::less<>>;
  using Candidate = std::pair<std::string, std::string>;  // project id, relative path

  [[nodiscard]] WatchedMap watched_copy();
  [[nodiscard]] Result<std::vector<model::PendingChange>> flush_collected(
      storage::Database& db, std::chrono::steady_clock::time_point deadline);
  void set_state(model::WatcherState state);
  void set_last_error(std::string text);
  using TrackedCache = std::map<std::string, std::vector<TrackedEntryMatcher>, std::less<>>;
  void collect(storage::Database& db, WatchedMap& watched, const std::filesystem::path& path,
               TrackedCache& tracked_cache);
  void detect_presets_again(WatchedProject& project);
  // Holds the project as too large, watched no more (an earlier root's watches are dropped).
  void hold_too_large(std::string_view project_id);
  // Every project watched at a root the notifier found too large.
  void hold_too_large_at(const std::filesystem::path& root);

  std::chrono::milliseconds debounce_interval_;
  std::shared_ptr<NotifierChannel> channel_;
  std::unique_ptr<RecursiveNotifier> notifier_;
  std::size_t tree_entry_limit_;

  std::mutex watched_mutex_;
  WatchedMap watched_projects_;
  // The projects too large to watch (guarded by watched_mutex_ too).
  std::set<std::string, std::less<>> too_large_projects_;
  std::mutex pending_mutex_;
  std::set<Candidate> pending_paths_;
  std::mutex status_mutex_;
  model::WatcherState state_ = model::WatcherState::Active;
  std::optional<util::Timestamp> last_event_at_;
  std::optional<std::string> last_error_;
};

}  // namespace mq::service
