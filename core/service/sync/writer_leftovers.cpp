#include "core/service/sync/writer_leftovers.h"

#include "core/domain/file_writer.h"
#include "core/logging/logger.h"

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

// The content hashes the snapshot knows for files other than leftovers; gathered only once a
// leftover is found, which is rare, as a snapshot holds an entry per file on each side.
std::set<std::string, std::less<>> known_hashes(const LocalSyncSnapshot& snapshot) {
  std::set<std::string, std::less<>> known;
  for (const auto* side : {&snapshot.base_entries, &snapshot.local_entries, &snapshot.remote_entries}) {
    for (const auto& entry : *side) {
      // A leftover's own hash proves nothing about where else its bytes are.
      if (entry.content_hash && !domain::is_writer_temporary_name(file_name_of(entry.relative_path))) {
        known.insert(*entry.content_hash);
      }
    }
  }
  return known;
}

}  // namespace

void remove_writer_leftovers(const std::filesystem::path& root, const LocalSyncSnapshot& snapshot, util::FileOps& ops) {
  std::set<std::string_view> folders{""};
  for (const auto* side : {&snapshot.base_entries, &snapshot.local_entries, &snapshot.remote_entries}) {
    // Entries of one folder mostly come one after another: each folder is looked up once a run.
    std::string_view previous;
    for (const auto& entry : *side) {
      const std::string_view folder = folder_of(entry.relative_path);
      if (folder != previous) folders.insert(folder);
      previous = folder;
    }
  }
  std::optional<std::set<std::string, std::less<>>> known;
  const auto leftovers = domain::remove_dead_writer_leftovers(
      root, std::vector<std::string>(folders.begin(), folders.end()), kDeadWriterLeftoverAge,
      [&](std::string_view hash) {
        if (!known) known = known_hashes(snapshot);
        return known->contains(hash);
      },
      ops);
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
