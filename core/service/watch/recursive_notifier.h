#pragma once

#include "core/domain/tree_bound.h"
#include "core/result.h"
#include "core/util/inotify.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace mq::service {

// A change the kernel reported: its IN_* bits and the absolute path it names (the two halves
// of a rename arrive as two events).
struct NotifierEvent {
  std::vector<std::filesystem::path> paths;
  std::uint32_t mask = 0;
};

// Something the notifier could not do or lost (a queue overflow, a folder it could not watch).
struct NotifierError {
  std::string text;
};

// A watched tree that grew past the bound (folders created or moved into it): its watches were
// dropped, and nothing below the root is watched any more.
struct NotifierTreeTooLarge {
  std::filesystem::path root;
};

using NotifierResult = std::variant<NotifierEvent, NotifierError, NotifierTreeTooLarge>;

// Whether a tree is watched, or holds more than the bound and is not watched at all.
enum class WatchOutcome { Watched, TooLarge };

// A tree as the watcher would find it: the entries looked at, and whether it is over the bound
// (the walk then stopped there, and the tree holds more).
struct TreeEntryCount {
  std::size_t entries = 0;
  bool too_large = false;
};

// Counts the tree below an existing folder by the rule of RecursiveNotifier::watch, watching
// nothing: too_large says whether watch() would leave it unwatched. A huge tree costs no more
// than the bound.
[[nodiscard]] TreeEntryCount count_watched_entries(const std::filesystem::path& root, std::size_t entry_limit);

// Unbounded queue from the notifier thread to whoever drains it. Never blocks the sender
// beyond the short push. An event for the same paths as the one queued last (not yet taken)
// is merged into it, its bits added.
class NotifierChannel {
 public:
  void send(NotifierResult result);
  [[nodiscard]] std::vector<NotifierResult> take_all();

 private:
  std::mutex mutex_;
  std::deque<NotifierResult> queue_;
};

// Watches folder trees recursively over one inotify descriptor. Its thread only turns kernel
// records into NotifierResults on the channel, and keeps the tree watched: a folder that
// appears (created or moved in) is watched at once and the files already inside it are
// reported, a folder moved away stops being watched. Symbolic links are never followed, and
// build, dependency and system folders are not entered: nothing below them is ever tracked.
// A tree is watched only while it stays within the bound: a walk that lists more than
// `entry_limit` entries, or a root with more than that many folders watched, is too large, and
// none of it stays watched (each kernel watch and each folder listed costs memory).
class RecursiveNotifier {
 public:
  // Deferring the reader leaves records in the kernel queue until start_reading(); the only
  // caller that wants that is a test of the overflow path.
  [[nodiscard]] static Result<std::unique_ptr<RecursiveNotifier>> create(
      std::shared_ptr<NotifierChannel> channel, bool defer_reading = false,
      std::size_t entry_limit = domain::kDefaultTreeEntryLimit);
  ~RecursiveNotifier();
  RecursiveNotifier(const RecursiveNotifier&) = delete;
  RecursiveNotifier& operator=(const RecursiveNotifier&) = delete;

  // Watches the tree below an existing folder. On failure, and when the tree is too large,
  // nothing of the tree stays watched; the error text is the system's.
  [[nodiscard]] Result<WatchOutcome> watch(const std::filesystem::path& root);
  // Stops watching the tree, except the parts that lie under another watched root.
  void unwatch(const std::filesystem::path& root);
  // The number of folders with a kernel watch.
  [[nodiscard]] std::size_t watch_count();

  void start_reading();
  // Reads on the caller's thread what the kernel has queued by now and handles it as the
  // notifier's thread would (a read failure goes on the channel as an error). The thread reads
  // and handles under the same lock, so when this returns true, every change made before the
  // call is on the channel, whichever of the two read it, even if the thread has not woken
  // yet. False when the thread still held the lock at the deadline (busy watching a new tree):
  // nothing was read, and what it has not read yet stays in the kernel for it.
  bool read_queued(std::chrono::steady_clock::time_point deadline);

 private:
  // A folder with a kernel watch, and the root it was watched for (the one whose bound it
  // counts against).
  struct WatchedFolder {
    std::filesystem::path path;
    std::uint64_t root = 0;
  };
  struct WatchedRoot {
    std::uint64_t id = 0;
    std::size_t folders = 0;
  };

  RecursiveNotifier(util::Inotify inotify, std::shared_ptr<NotifierChannel> channel, std::size_t entry_limit);

  void run();
  // What one read gave (or its failure, sent as an error), handled in order; under mutex_.
  void handle_all(const Result<std::vector<util::InotifyEvent>>& events);
  void handle(const util::InotifyEvent& event);
  // Adds watches to the folder and every folder below it, counted against the root. With
  // report_contents, every entry found is also sent as an event: it appeared before its folder
  // was watched. Stops as soon as the walk or the root is over the bound.
  Result<WatchOutcome> add_tree(const std::filesystem::path& folder, bool report_contents, WatchedRoot& root);
  VoidResult add_one(const std::filesystem::path& folder, WatchedRoot& root);
  // Drops every watch of a root that is over the bound, and tells the receiver.
  void drop_too_large_root(const std::filesystem::path& root);
  // Drops the watches of the folder and everything below it; with keep_other_roots the parts
  // that lie under another watched root stay (and count against it from then on).
  void remove_subtree(const std::filesystem::path& folder, bool keep_other_roots);
  [[nodiscard]] WatchedRoot* root_holding(const std::filesystem::path& folder);
  [[nodiscard]] WatchedRoot* root_with_id(std::uint64_t id);
  // Removes one folder's record, uncounting it from its root.
  void forget_folder(std::unordered_map<int, WatchedFolder>::iterator folder);

  util::Inotify inotify_;
  std::shared_ptr<NotifierChannel> channel_;
  std::size_t entry_limit_;
  // Guards the maps and the roots, and is held from each read of the descriptor until what it
  // read is on the channel; taken by the thread and the callers (timed by read_queued).
  std::timed_mutex mutex_;
  std::unordered_map<int, WatchedFolder> folders_;
  std::map<std::filesystem::path, WatchedRoot> roots_;
  std::uint64_t next_root_id_ = 1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace mq::service
