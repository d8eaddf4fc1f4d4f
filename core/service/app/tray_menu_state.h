#pragma once

#include "core/model/result.h"
#include "core/model/sync_state.h"
#include "core/service/core_service_container.h"

#include <span>
#include <string>

namespace mq::service {

// What the tray summary cannot read from the database itself.
struct TrayInputs {
  bool syncing = false;     // every project is shown syncing (unless in conflict)
  bool all_paused = false;  // every project is paused
  bool offline = false;     // the overall status is offline whatever the rows say
};

struct TrayAggregate {
  model::ProjectSyncStatus status = model::ProjectSyncStatus::Synced;
  std::string label;

  bool operator==(const TrayAggregate&) const = default;
};

// The overall status and its label from the project rows: offline wins, then no projects,
// then conflicts, syncing, pending changes (of pending rows only), all paused, all synced.
[[nodiscard]] TrayAggregate aggregate_tray_status(std::span<const model::ProjectSyncSummary> rows, bool offline);

// One row per project (oldest first), all read under one hold of the database lock.
[[nodiscard]] Result<model::TrayMenuState> build_tray_menu_state(CoreServiceContainer& container, TrayInputs inputs);

// The tray's summary now. The pause decision and the rows come from two holds of the lock.
// Neither the network state nor the syncing set feeds it yet: it is never offline or syncing.
[[nodiscard]] Result<model::TrayMenuState> get_tray_menu_state(CoreServiceContainer& container);

}  // namespace mq::service
