#pragma once

#include "core/model/canonical_sync_state.h"
#include "core/model/sync_activity.h"
#include "core/model/sync_state.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mq::service {

// How the project's latest recorded pass ended, as far as its row cares: a failure, or a halt
// that waits for the user, stays on the row until a later pass records something else.
enum class LastPassOutcome { Settled, Failed, AwaitingReview };

[[nodiscard]] LastPassOutcome last_pass_outcome(const std::optional<model::SyncActivity>& latest);

// What a row is decided from. `files` is the project's per-file sync state (the one the
// project card reads), null when it could not be read.
struct TrayRowFacts {
  bool paused = false;
  bool syncing = false;
  bool on_this_device = true;
  const model::CanonicalSyncState* files = nullptr;
  LastPassOutcome last_pass = LastPassOutcome::Settled;
};

struct TrayRow {
  model::TrayRowStatus status = model::TrayRowStatus::Synced;
  // The files the status counts (conflicts, files left out, changes to push or pull).
  uint64_t count = 0;

  bool operator==(const TrayRow&) const = default;
};

// The first that applies: paused, no folder here, a conflict, syncing, state unreadable, the
// last pass failed or waits for review, then the per-file state's overall status. A project
// the per-file state calls synced but that no pass has recorded yet is "not yet synced", as on
// the project card.
[[nodiscard]] TrayRow tray_project_row(const TrayRowFacts& facts);

// The row's words, as the tray menu and the page's tray view show them.
[[nodiscard]] std::string tray_row_text(const TrayRow& row);

// The coarse class the overall status counts the row as.
[[nodiscard]] model::ProjectSyncStatus tray_row_class(model::TrayRowStatus status);

}  // namespace mq::service
