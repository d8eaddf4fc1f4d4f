#include "core/service/sync/writer_leftovers.h"

#include "core/domain/file_writer.h"
#include "core/logging/logger.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mq::service {
namespace {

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
    return hashes_.contains(hash);
  }

 private:
  void gather() {
    gathered_ = true;
    for (const auto* side : {&snapshot_.base_entries, &snapshot_.local_entries, &snapshot_.remote_entries}) {
      for (const auto& entry : *side) {
        // A leftover's own hash proves nothing about where else its bytes are.
        if (entry.content_hash && !domain::is_writer_temporary_name(file_name_of(entry.relative_path))) {
          hashes_.insert(*entry.content_hash);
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

}  // namespace

void remove_writer_leftovers(const std::filesystem::path& root, const LocalSyncSnapshot& snapshot, util::FileOps& ops) {
  KnownHashes known(snapshot);
  const auto leftovers = domain::remove_dead_writer_leftovers(
      root, snapshot_folders(snapshot), std::chrono::seconds(0),
      [&](std::string_view hash) { return known.contains(hash); }, ops);
  const auto log = logging::logger("marrowquill_core::service::writer_leftovers");
  for (const auto& leftover : leftovers) {
    if (leftover.removed) {
      log.info("Removed '{}', the leftover of an interrupted write", leftover.relative_path);
    } else {
      log.warn("Keeping '{}', the leftover of an interrupted write: its bytes are nowhere else",
               leftover.relative_path);
    }
  }
}

}  // namespace mq::service
