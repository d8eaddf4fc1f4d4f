#include "core/service/watch/recursive_notifier.h"

#include "core/domain/path_safety.h"

#include <fmt/format.h>
#include <sys/inotify.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace mq::service {
namespace {

namespace fs = std::filesystem;

// Content changes, entries appearing and leaving, and the watched folder itself going away.
// IN_EXCL_UNLINK keeps a deleted-but-open file from reporting into the old folder.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// No time limit: the destructor's wake() ends a wait, so an idle watcher sleeps until a change
// or its stop instead of waking several times a second.
constexpr auto kWaitWithoutLimit = std::chrono::milliseconds(-1);

constexpr std::string_view kOverflowText = "Filesystem event queue overflowed; some changes may have been missed";

bool appeared_folder(std::uint32_t mask) {
  return (mask & IN_ISDIR) != 0 && (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
}
bool departed_folder(std::uint32_t mask) {
  return (mask & IN_ISDIR) != 0 && (mask & IN_MOVED_FROM) != 0;
}

// Folders whose changes are never tracked: watching them would only spend kernel watches.
bool skipped_folder(const fs::path& folder) {
  return domain::is_build_or_dependency_path(folder.filename().native());
}

// What the walk of a watched tree does after an entry: go on below it (a folder), go on past
// it, or stop, the tree being over the bound.
enum class Visited { Enter, Pass, TooLarge };

// Walks the tree below `top` as the watcher does: every entry listed counts against the bound,
// and `visit` (path, whether it is a folder, a link never being one) says what comes next, or
// fails and ends the walk. A folder that vanished or cannot be listed has nothing left to
// walk; one whose listing breaks off has nothing more.
template <typename Visit>
Result<WatchOutcome> walk_watched_tree(const fs::path& top, std::size_t entry_limit, Visit&& visit) {
  domain::TreeBudget budget(entry_limit);
  std::vector<fs::path> pending{top};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator entries(current, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      if (!budget.take()) return WatchOutcome::TooLarge;
      const fs::directory_entry& entry = *entries;
      std::error_code type_error;
      const bool is_folder = entry.is_directory(type_error) && !entry.is_symlink(type_error);
      const Visited next = MQ_TRY(visit(entry.path(), is_folder));
      if (next == Visited::TooLarge) return WatchOutcome::TooLarge;
      if (next == Visited::Enter) pending.push_back(entry.path());
    }
  }
  return WatchOutcome::Watched;
}

}  // namespace

namespace {

// A file written by one program reports its creation, each write and its close one after
// another for the same path; the receiver only wants to know that the path changed, so they
// are queued as one event with all their bits.
bool merged_into_last(std::deque<NotifierResult>& queue, const NotifierResult& result) {
  if (queue.empty()) return false;
  auto* last = std::get_if<NotifierEvent>(&queue.back());
  const auto* next = std::get_if<NotifierEvent>(&result);
  if (last == nullptr || next == nullptr || last->paths != next->paths) return false;
  last->mask |= next->mask;
  return true;
}

}  // namespace

void NotifierChannel::send(NotifierResult result) {
  std::lock_guard lock(mutex_);
  if (merged_into_last(queue_, result)) return;
  queue_.push_back(std::move(result));
}

std::vector<NotifierResult> NotifierChannel::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<NotifierResult> taken(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return taken;
}

RecursiveNotifier::RecursiveNotifier(util::Inotify inotify, std::shared_ptr<NotifierChannel> channel,
                                     std::size_t entry_limit)
    : inotify_(std::move(inotify)), channel_(std::move(channel)), entry_limit_(entry_limit) {}

Result<std::unique_ptr<RecursiveNotifier>> RecursiveNotifier::create(std::shared_ptr<NotifierChannel> channel,
                                                                     bool defer_reading, std::size_t entry_limit) {
  auto inotify = MQ_TRY(util::Inotify::create());
  std::unique_ptr<RecursiveNotifier> notifier(
      new RecursiveNotifier(std::move(inotify), std::move(channel), entry_limit));
  if (!defer_reading) notifier->start_reading();
  return notifier;
}

RecursiveNotifier::~RecursiveNotifier() {
  stopping_.store(true);
  inotify_.wake();
  if (thread_.joinable()) thread_.join();
}

void RecursiveNotifier::start_reading() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

Result<WatchOutcome> RecursiveNotifier::watch(const fs::path& root) {
  std::lock_guard lock(mutex_);
  const auto [slot, new_root] = roots_.try_emplace(root, WatchedRoot{next_root_id_, 0});
  if (new_root) ++next_root_id_;
  auto added = add_tree(root, false, slot->second);
  // A tree over the bound keeps none of its watches, even one watched before: it is too large
  // now. A failed watch of a new root leaves nothing behind either.
  if ((added && *added == WatchOutcome::TooLarge) || (!added && new_root)) {
    roots_.erase(root);
    remove_subtree(root, true);
  }
  return added;
}

void RecursiveNotifier::unwatch(const fs::path& root) {
  std::lock_guard lock(mutex_);
  if (roots_.erase(root) == 0) return;
  remove_subtree(root, true);
}

std::size_t RecursiveNotifier::watch_count() {
  std::lock_guard lock(mutex_);
  return folders_.size();
}

void RecursiveNotifier::run() {
  while (!stopping_.load()) {
    auto ready = inotify_.wait(kWaitWithoutLimit);
    if (!ready) {
      channel_->send(NotifierError{ready.error().message});
      continue;
    }
    if (!*ready) continue;
    // Read under the lock: a caller's read_queued() never returns while records this read
    // took are still on their way to the channel.
    std::lock_guard lock(mutex_);
    handle_all(inotify_.read_available());
  }
}

bool RecursiveNotifier::read_queued(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_, deadline);
  if (!lock.owns_lock()) return false;
  handle_all(inotify_.read_queued());
  return true;
}

void RecursiveNotifier::handle_all(const Result<std::vector<util::InotifyEvent>>& events) {
  if (!events) {
    channel_->send(NotifierError{events.error().message});
    return;
  }
  for (const auto& event : *events) handle(event);
}

void RecursiveNotifier::handle(const util::InotifyEvent& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    channel_->send(NotifierError{std::string(kOverflowText)});
    return;
  }
  const auto folder = folders_.find(event.watch);
  if (folder == folders_.end()) return;
  if ((event.mask & IN_IGNORED) != 0) {
    forget_folder(folder);
    return;
  }
  fs::path path = event.name.empty() ? folder->second.path : folder->second.path / event.name;
  if (!appeared_folder(event.mask) && !departed_folder(event.mask)) {
    // The usual event (a file written): the path moves into the queue instead of being copied.
    NotifierEvent reported{{}, event.mask};
    reported.paths.push_back(std::move(path));
    channel_->send(std::move(reported));
    return;
  }
  const std::uint64_t root_id = folder->second.root;
  channel_->send(NotifierEvent{{path}, event.mask});
  if (appeared_folder(event.mask) && !skipped_folder(path)) {
    WatchedRoot* root = root_with_id(root_id);
    if (root == nullptr) return;
    auto added = add_tree(path, true, *root);
    if (!added) {
      channel_->send(
          NotifierError{fmt::format("Watcher failed to watch path {}: {}", path.string(), added.error().message)});
    } else if (*added == WatchOutcome::TooLarge) {
      const auto owner = std::ranges::find_if(roots_, [&](const auto& entry) { return entry.second.id == root_id; });
      if (owner != roots_.end()) drop_too_large_root(fs::path(owner->first));
    }
  } else if (departed_folder(event.mask)) {
    // Its watches would go on reporting under the old name; a move back in re-adds them.
    remove_subtree(path, false);
  }
}

VoidResult RecursiveNotifier::add_one(const fs::path& folder, WatchedRoot& root) {
  auto watch = inotify_.add_watch(folder, kWatchMask);
  if (!watch) return fail(watch.error());
  // A folder another root watches already keeps counting against that root.
  const auto [slot, added] = folders_.try_emplace(*watch, WatchedFolder{folder, root.id});
  if (added) {
    ++root.folders;
  } else {
    slot->second.path = folder;
  }
  return {};
}

Result<WatchOutcome> RecursiveNotifier::add_tree(const fs::path& folder, bool report_contents, WatchedRoot& root) {
  MQ_TRY_VOID(add_one(folder, root));
  if (root.folders > entry_limit_) return WatchOutcome::TooLarge;
  return walk_watched_tree(folder, entry_limit_, [&](const fs::path& path, bool is_folder) -> Result<Visited> {
    const std::uint32_t mask = is_folder ? (IN_CREATE | IN_ISDIR) : IN_CREATE;
    if (report_contents) channel_->send(NotifierEvent{{path}, mask});
    if (!is_folder || skipped_folder(path)) return Visited::Pass;
    if (auto added = add_one(path, root); !added) {
      // A folder removed while we walk is not a failure; running out of watches is.
      std::error_code type_error;
      if (!fs::exists(fs::symlink_status(path, type_error))) return Visited::Pass;
      return fail(std::move(added).error());
    }
    return root.folders > entry_limit_ ? Visited::TooLarge : Visited::Enter;
  });
}

void RecursiveNotifier::drop_too_large_root(const fs::path& root) {
  roots_.erase(root);
  remove_subtree(root, true);
  channel_->send(NotifierTreeTooLarge{root});
}

RecursiveNotifier::WatchedRoot* RecursiveNotifier::root_holding(const fs::path& folder) {
  for (auto& [root, record] : roots_) {
    if (domain::lies_under(folder, root)) return &record;
  }
  return nullptr;
}

RecursiveNotifier::WatchedRoot* RecursiveNotifier::root_with_id(std::uint64_t id) {
  for (auto& [root, record] : roots_) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

void RecursiveNotifier::forget_folder(std::unordered_map<int, WatchedFolder>::iterator folder) {
  if (WatchedRoot* root = root_with_id(folder->second.root); root != nullptr && root->folders > 0) --root->folders;
  folders_.erase(folder);
}

void RecursiveNotifier::remove_subtree(const fs::path& folder, bool keep_other_roots) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (!domain::lies_under(it->second.path, folder)) {
      ++it;
      continue;
    }
    WatchedRoot* other = keep_other_roots ? root_holding(it->second.path) : nullptr;
    if (other == nullptr) {
      inotify_.remove_watch(it->first);
      auto next = std::next(it);
      forget_folder(it);
      it = next;
      continue;
    }
    // Kept for the other root: a folder counted against a root that is gone counts against it.
    if (root_with_id(it->second.root) == nullptr) {
      it->second.root = other->id;
      ++other->folders;
    }
    ++it;
  }
}

TreeEntryCount count_watched_entries(const fs::path& root, std::size_t entry_limit) {
  TreeEntryCount count;
  std::size_t folders = 1;  // the root's own watch counts, as in watch()
  const auto walked =
      walk_watched_tree(root, entry_limit, [&](const fs::path& path, bool is_folder) -> Result<Visited> {
        ++count.entries;
        if (!is_folder || skipped_folder(path)) return Visited::Pass;
        return ++folders > entry_limit ? Visited::TooLarge : Visited::Enter;
      });
  count.too_large = walked && *walked == WatchOutcome::TooLarge;
  return count;
}

}  // namespace mq::service
