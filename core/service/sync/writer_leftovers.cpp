#include "core/service/sync/writer_leftovers.h"

#include "core/domain/copy_names.h"
#include "core/domain/file_writer.h"
#include "core/domain/synced_file.h"
#include "core/domain/writer_leftovers.h"
#include "core/logging/logger.h"
#include "core/service/context/context_enrolment.h"
#include "core/service/sync/kept_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mq::service {
namespace {

namespace fs = std::filesystem;
using domain::WriterLeftover;

std::string_view file_name_of(std::string_view relative_path) {
  const auto slash = relative_path.rfind('/');
  return slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
}

std::string_view folder_of(std::string_view relative_path) {
  const auto slash = relative_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative_path.substr(0, slash);
}

// The snapshot's hashes, gathered only once a leftover asks: most passes meet none.
class KnownHashes {
 public:
  explicit KnownHashes(const LocalSyncSnapshot& snapshot) : snapshot_(snapshot) {}

  bool contains(std::string_view hash) {
    if (!gathered_) gather();
    return hashes_.contains(domain::comparable_content_hash(hash));
  }
  // Bytes that a file of the project holds from now on.
  void add(std::string_view hash) {
    if (!gathered_) gather();
    hashes_.insert(domain::comparable_content_hash(hash));
  }

 private:
  void gather() {
    gathered_ = true;
    for (const auto* side : {&snapshot_.base_entries, &snapshot_.local_entries, &snapshot_.remote_entries}) {
      for (const auto& entry : *side) {
        // A leftover's own hash proves nothing about where else its bytes are.
        if (entry.content_hash && !domain::is_writer_temporary_name(file_name_of(entry.relative_path))) {
          hashes_.insert(domain::comparable_content_hash(*entry.content_hash));
        }
      }
    }
  }

  const LocalSyncSnapshot& snapshot_;
  bool gathered_ = false;
  std::set<std::string, std::less<>> hashes_;
};

// The folder of every path the snapshot knows, the project folder ("") first, in order.
std::vector<std::string> snapshot_folders(const LocalSyncSnapshot& snapshot) {
  std::set<std::string, std::less<>> folders{""};
  for (const auto* side : {&snapshot.base_entries, &snapshot.local_entries, &snapshot.remote_entries}) {
    // Paths come in order, so neighbours mostly share a folder: a new text only for a new one.
    std::string_view last;
    for (const auto& entry : *side) {
      const std::string_view folder = folder_of(entry.relative_path);
      if (folder == last) continue;
      last = folder;
      if (!folders.contains(folder)) folders.emplace(folder);
    }
  }
  return {folders.begin(), folders.end()};
}

// What each side holds of one file (comparable hashes); none where that side lacks it.
struct FileSides {
  std::optional<std::string> base;
  std::optional<std::string> local;
  std::optional<std::string> remote;
};

using FolderFiles = std::map<std::string, FileSides, std::less<>>;

// The files the snapshot knows in each folder that holds a leftover.
class FilesBesideLeftovers {
 public:
  FilesBesideLeftovers(const LocalSyncSnapshot& snapshot, const std::vector<WriterLeftover>& leftovers) {
    for (const auto& leftover : leftovers) folders_[leftover.folder];
    add(snapshot.base_entries, &FileSides::base);
    add(snapshot.local_entries, &FileSides::local);
    add(snapshot.remote_entries, &FileSides::remote);
  }

  [[nodiscard]] const FolderFiles& in(const std::string& folder) const { return folders_.at(folder); }

 private:
  void add(const std::vector<domain::SyncSnapshotEntry>& entries, std::optional<std::string> FileSides::*side) {
    for (const auto& entry : entries) {
      const auto folder = folders_.find(folder_of(entry.relative_path));
      if (folder == folders_.end() || domain::is_writer_temporary_name(file_name_of(entry.relative_path))) continue;
      auto& sides = folder->second[entry.relative_path];
      if (entry.content_hash) sides.*side = domain::comparable_content_hash(*entry.content_hash);
    }
  }

  std::map<std::string, FolderFiles, std::less<>> folders_;
};

// Whether the file's name holds the store's bytes while its base is another: an exchange swapped
// the staged copy in and was cut short before recording it, so the staged name may now hold the
// file's previous bytes, a user's save among them.
bool shows_a_swap(const FileSides& sides) {
  return sides.local && sides.base && sides.remote && *sides.local == *sides.remote && *sides.base != *sides.local;
}

// Whether the file's name may have taken the store's bytes by an exchange cut short, whatever was
// done there since: it no longer holds its base (the store's bytes swapped in, or saved over or
// removed after that), and the store holds other bytes than its base, which is what a pass
// downloads. Only then may a staged copy of the store's bytes hold a save moved out; a file
// merely edited here beside a download cut short never had one swapped in.
bool may_show_a_swap(const FileSides& sides) {
  return sides.base && sides.remote && sides.local != sides.base && *sides.remote != *sides.base;
}

// Whether the file shows a write of the engine cut short right in it: its name stands empty
// though the base or the store has it (moved aside by a replacement that could not swap, or by a
// deletion), or the store's bytes stand there while the base is another (swapped in, the old
// file aside, not yet recorded).
bool shows_a_write_cut_short(const FileSides& sides) {
  if (!sides.local) return sides.base || sides.remote;
  return shows_a_swap(sides);
}

// The file of the folder a leftover there was written for: the one whose state shows the write,
// else the only one; none when that cannot be told.
std::optional<std::string> file_written_for(const FolderFiles& files) {
  const std::string* showing = nullptr;
  const std::string* only = nullptr;
  size_t count = 0;
  size_t files_anywhere = 0;
  for (const auto& [path, sides] : files) {
    // A path only tracked, held by no side (a copy's name claimed by a look killed before it
    // moved the copy there), is no file a write was for.
    if (!sides.base && !sides.local && !sides.remote) continue;
    ++files_anywhere;
    only = &path;
    if (!shows_a_write_cut_short(sides)) continue;
    showing = &path;
    ++count;
  }
  if (count == 1) return *showing;
  if (count == 0 && files_anywhere == 1) return *only;
  return std::nullopt;
}

// The file of the folder a leftover holding `hash` was moved aside from, found by its bytes: the
// first whose name stands empty while the store still lists it and whose base is those bytes (a
// replacement that could not swap checks the file is its base before it moves the staged copy
// in). Found so even where other names of the folder stand empty too, such as files the store
// has that the cut-short pass had yet to download; none when no such file is left.
std::optional<std::string> file_emptied_with_base(const FolderFiles& files, const std::string& hash,
                                                  const std::set<std::string, std::less<>>& refilled) {
  for (const auto& [path, sides] : files) {
    if (!sides.local && sides.remote && sides.base == hash && !refilled.contains(path)) return path;
  }
  return std::nullopt;
}

// A conflict copy made of a leftover, told once the database lock is let go.
struct RecoveredSave {
  std::string copy;
  std::string message;
};

std::string recovered_message(const WriterLeftover& leftover, const std::optional<std::string>& file,
                              const std::string& copy) {
  if (file)
    return fmt::format("A save of '{}' was left hidden by a write that was cut short: it is kept as '{}'", *file, copy);
  const std::string where =
      leftover.folder.empty() ? std::string("the project folder") : fmt::format("'{}'", leftover.folder);
  return fmt::format(
      "A save left hidden in {} by a write that was cut short belongs to no file that can be told: it is kept as '{}' "
      "at the project's top",
      where, copy);
}

// One look at the leftovers, under the database lock.
class LeftoverSettling {
 public:
  LeftoverSettling(const model::Project& project, const LocalSyncSnapshot& snapshot,
                   std::vector<WriterLeftover> leftovers, util::FileOps& ops)
      : project_(project),
        root_(project.local_path.value_or("")),
        known_(snapshot),
        files_(snapshot, leftovers),
        leftovers_(std::move(leftovers)),
        settled_(leftovers_.size(), false),
        ops_(ops) {}

  void run(storage::Database& db) {
    // A file moved aside takes its name back before anything else is done: the one holding the
    // file's base first, else a save found nowhere else; another leftover of the same file then
    // goes, or is kept beside it.
    remove_unswapped_store_copies();
    put_back_where_emptied(true);
    put_back_where_emptied(false);
    for (size_t index = 0; index < leftovers_.size(); ++index) {
      if (!settled_[index]) remove_or_keep(db, leftovers_[index]);
    }
  }

  [[nodiscard]] bool changed() const { return changed_; }
  [[nodiscard]] const std::vector<RecoveredSave>& recovered() const { return recovered_; }

 private:
  // A staged copy of the store's bytes that no file of its folder shows swapped in holds only the
  // store's bytes, most often cut short by the kill: it goes (the store keeps them), and is never
  // kept as a save. Bytes found nowhere else stay while a file of the folder may have been swapped
  // and saved again since: the staged name may then hold the save the exchange moved out.
  void remove_unswapped_store_copies() {
    for (size_t index = 0; index < leftovers_.size(); ++index) {
      const WriterLeftover& leftover = leftovers_[index];
      if (settled_[index] || !leftover.store_copy) continue;
      const FolderFiles& files = files_.in(leftover.folder);
      const bool known = leftover.hash && known_.contains(*leftover.hash);
      const auto swapped = known ? &shows_a_swap : &may_show_a_swap;
      if (std::ranges::any_of(files, [&](const auto& file) { return swapped(file.second); })) continue;
      settled_[index] = true;
      remove(leftover, "a copy of the store's bytes staged by an interrupted write");
    }
  }

  void remove(const WriterLeftover& leftover, std::string_view what) {
    if (auto removed = domain::remove_writer_leftover(root_, leftover, ops_); removed) {
      log_.info("Removed '{}', {}", leftover.relative_path, what);
    } else {
      log_.warn("Could not remove '{}', {}: {}", leftover.relative_path, what, removed.error().message());
    }
  }

  void put_back_where_emptied(bool base_bytes_only) {
    for (size_t index = 0; index < leftovers_.size(); ++index) {
      const WriterLeftover& leftover = leftovers_[index];
      if (settled_[index] || leftover.holds_nothing) continue;
      const FolderFiles& files = files_.in(leftover.folder);
      const auto file = base_bytes_only
                            ? (leftover.hash ? file_emptied_with_base(
                                                   files, domain::comparable_content_hash(*leftover.hash), refilled_)
                                             : std::nullopt)
                            : file_written_for(files);
      if (!file || refilled_.contains(*file)) continue;
      const FileSides& sides = files.at(*file);
      // Only a file the store still lists is missing by accident: a deleted one stays deleted.
      if (sides.local || !sides.remote) continue;
      const bool base_bytes =
          leftover.hash && sides.base && domain::comparable_content_hash(*leftover.hash) == *sides.base;
      // Bytes kept elsewhere that were not the file's (a download staged) go, and are taken in
      // again; a save found nowhere else may take the name once no base's bytes did.
      if (base_bytes_only ? !base_bytes : (leftover.hash && known_.contains(*leftover.hash))) continue;
      auto back = domain::put_writer_leftover_back(root_, leftover, file_name_of(*file), ops_);
      if (!back) {
        if (back.error() != std::errc::file_exists) {
          log_.warn("Could not put '{}' back as '{}': {}", leftover.relative_path, *file, back.error().message());
        }
        continue;
      }
      log_.warn("Put '{}' back as '{}': a write cut short had moved it aside", leftover.relative_path, *file);
      settled_[index] = true;
      refilled_.insert(*file);
      if (leftover.hash) known_.add(*leftover.hash);
      changed_ = true;
    }
  }

  void remove_or_keep(storage::Database& db, const WriterLeftover& leftover) {
    if (leftover.holds_nothing || (leftover.hash && known_.contains(*leftover.hash))) {
      remove(leftover, "the leftover of an interrupted write");
      return;
    }
    const auto file = file_written_for(files_.in(leftover.folder));
    const std::string copy_of = file.value_or(std::string(domain::kUnplacedLeftoverName));
    auto copy = domain::keep_writer_leftover_as_copy(
        root_, leftover, copy_of, [&](std::string_view name) { return track_path_once(db, project_.id, name); }, ops_);
    if (!copy) {
      log_.warn("Keeping '{}', the leftover of an interrupted write, where it is: its bytes are nowhere else and {}",
                leftover.relative_path, copy.error().message);
      return;
    }
    if (leftover.hash) known_.add(*leftover.hash);
    changed_ = true;
    recovered_.push_back({*copy, recovered_message(leftover, file, *copy)});
  }

  const model::Project& project_;
  fs::path root_;
  KnownHashes known_;
  FilesBesideLeftovers files_;
  std::vector<WriterLeftover> leftovers_;
  std::vector<bool> settled_;
  util::FileOps& ops_;
  // Files that took a leftover back under their name in this look.
  std::set<std::string, std::less<>> refilled_;
  bool changed_ = false;
  std::vector<RecoveredSave> recovered_;
  logging::Logger log_ = logging::logger("marrowquill_core::service::writer_leftovers");
};

}  // namespace

bool settle_writer_leftovers(CoreServiceContainer& container, const model::Project& project,
                             const LocalSyncSnapshot& snapshot) {
  if (!project.local_path) return false;
  bool changed = false;
  std::vector<RecoveredSave> recovered;
  (void)container.with_database([&](storage::Database& db) -> VoidResult {
    // Only the folders the snapshot's scan did not read are listed: it met the names in the others.
    auto leftovers =
        domain::find_writer_leftovers(*project.local_path, snapshot_folders(snapshot),
                                      snapshot.writer_temporaries ? &*snapshot.writer_temporaries : nullptr);
    if (leftovers.empty()) return {};
    LeftoverSettling settling(project, snapshot, std::move(leftovers), container.file_ops());
    settling.run(db);
    changed = settling.changed();
    recovered = settling.recovered();
    return {};
  });
  for (const auto& save : recovered) make_conflict_copy_visible(container, project, save.copy, save.message);
  return changed;
}

}  // namespace mq::service
