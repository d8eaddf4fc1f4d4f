/*
 * Decides whether an action may touch a project path: the path itself is judged by the sync policy
 * first, so a refused one never reaches the disk probe, and both refusals name the action and the
 * path.
 */
#include "core/service/context/local_target.h"

#include "core/domain/local_file_probe.h"
#include "core/domain/sync_path_policy.h"
#include "core/domain/synced_file.h"

#include <fmt/format.h>

namespace mq::service {

VoidResult require_plain_project_file(const std::filesystem::path& folder, std::string_view path,
                                      std::string_view action) {
  if (auto refused = domain::sync_path_refusal(path)) {
    return fail(ErrorCode::SecurityViolation,
                fmt::format("{} '{}': {}", action, path, domain::describe_sync_path_refusal(*refused)));
  }
  const auto probe = domain::probe_local_path(folder, path, domain::kSyncedFileMaxBytes);
  // Missing passes too, so a file about to be created is accepted; every other kind the probe
  // reports is refused below.
  if (probe.kind == domain::LocalPathKind::Missing || probe.kind == domain::LocalPathKind::RegularFile) return {};
  return fail(ErrorCode::SecurityViolation,
              fmt::format("{} '{}': it is not a plain file inside the project", action, path));
}

}  // namespace mq::service
