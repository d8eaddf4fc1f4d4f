#pragma once

#include "core/model/result.h"
#include "core/util/inotify.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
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

using NotifierResult = std::variant<NotifierEvent, NotifierError>;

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
class RecursiveNotifier {
 public:
  // Deferring the reader leaves records in the kernel queue until start_reading(); the only
  // caller that wants that is a test of the overflow path.
  [[nodiscard]] static Result<std::unique_ptr<RecursiveNotifier>> create(std::shared_ptr<NotifierChannel> channel,
                                                                         bool defer_reading = false);
  ~RecursiveNotifier();
  RecursiveNotifier(const RecursiveNotifier&) = delete;
  RecursiveNotifier& operator=(const RecursiveNotifier&) = delete;

  // Watches the tree below an existing folder. On failure nothing of the tree stays watched
  // and the error text is the system's.
  [[nodiscard]] VoidResult watch(const std::filesystem::path& root);
  // Stops watching the tree, except the parts that lie under another watched root.
  void unwatch(const std::filesystem::path& root);
  // The number of folders with a kernel watch.
  [[nodiscard]] std::size_t watch_count();

  void start_reading();

 private:
  RecursiveNotifier(util::Inotify inotify, std::shared_ptr<NotifierChannel> channel);

  void run();
  void handle(const util::InotifyEvent& event);
  // Adds watches to the folder and every folder below it. With report_contents, every entry
  // found is also sent as an event: it appeared before its folder was watched.
  VoidResult add_tree(const std::filesystem::path& folder, bool report_contents);
  VoidResult add_one(const std::filesystem::path& folder);
  // Drops the watches of the folder and everything below it; with keep_other_roots the parts
  // that lie under another watched root stay.
  void remove_subtree(const std::filesystem::path& folder, bool keep_other_roots);
  [[nodiscard]] bool under_another_root(const std::filesystem::path& folder) const;

  util::Inotify inotify_;
  std::shared_ptr<NotifierChannel> channel_;
  std::mutex mutex_;  // guards the maps and the roots; taken by the thread and the callers
  std::unordered_map<int, std::filesystem::path> folders_;
  std::set<std::filesystem::path> roots_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace mq::service
