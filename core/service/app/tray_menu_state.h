#pragma once

#include "core/model/sync_state.h"
#include "core/result.h"
#include "core/service/core_service_container.h"

#include <span>
#include <string>

namespace mq::service {

// What the tray summary cannot read from the database itself.
struct TrayInputs {
  bool syncing = false;     // every project is shown syncing (unless in conflict); a project
                            // holding its sync guard is shown syncing anyway
  bool all_paused = false;  // every project is paused
  bool offline = false;     // the overall status is offline whatever the rows say
};

struct TrayAggregate {
  model::ProjectSyncStatus status = model::ProjectSyncStatus::Synced;
  std::string label;

  bool operator==(const TrayAggregate&) const = default;
};

// The overall status and its label from the project rows: offline wins, then no projects,
// then conflicts, syncing, projects not synced (a failure, files left out), changes to push
// (of rows that have them as their status), all paused, "N of M projects synced" while any
// row says other than synced, all synced.
[[nodiscard]] TrayAggregate aggregate_tray_status(std::span<const model::ProjectSyncSummary> rows, bool offline);

// One row per project (oldest first), from the project's per-file sync state (the one the
// project card shows) and its latest recorded pass. Each project's state is read on its own:
// its folder is scanned without the database lock, through the container's digests, so only
// files changed since they were last read are hashed.
[[nodiscard]] Result<model::TrayMenuState> build_tray_menu_state(CoreServiceContainer& container, TrayInputs inputs);

// The tray's summary now. The pause decision and the rows come from two holds of the lock.
// The network state does not feed it yet: it is never offline. A project shows syncing while it
// holds its sync guard.
[[nodiscard]] Result<model::TrayMenuState> get_tray_menu_state(CoreServiceContainer& container);

}  // namespace mq::service
