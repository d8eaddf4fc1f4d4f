#pragma once

#include <optional>
#include <string_view>

namespace mq::domain {

// Why a path may never be written locally or uploaded by synchronisation, whatever a remote
// manifest lists: git's own folder (hooks run code), secrets, build and dependency folders,
// the store's own manifest and push lock at the top of the project, and the writer's own
// temporary files.
enum class SyncPathRefusal {
  GitInternals,
  SensitiveName,
  BuildOrDependency,
  ManifestFile,
  // The file every push of the project locks (and a hosted store writes and deletes): a project
  // file of that name would be written over by the lock, or hold every later push off.
  PushLockFile,
  // A temporary file of the writer, left by a process killed mid-write: partial or private bytes.
  WriterLeftover,
  // The text does not normalise to a project path at all.
  InvalidPath,
};

// None for a path synchronisation may carry; the reason otherwise. Works on the path as given
// and on its normalised form, so "./.git//hooks/x" is caught like ".git/hooks/x".
[[nodiscard]] std::optional<SyncPathRefusal> sync_path_refusal(std::string_view relative_path);

// The clause for a warning: "it lies inside .git", ...
[[nodiscard]] std::string_view describe_sync_path_refusal(SyncPathRefusal refusal);

}  // namespace mq::domain
