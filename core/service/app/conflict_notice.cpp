/*
 * Turns the conflicts that halted a synchronisation into one notice and hands it to the
 * container's notification sink, ignoring the result.
 */
#include "core/service/app/conflict_notice.h"

#include "core/model/notification.h"

namespace mq::service {

void notify_sync_conflict(CoreServiceContainer& container, const model::Project& project,
                          const std::vector<model::PlannedConflict>& conflicts) {
  // front() below needs at least one conflict.
  if (conflicts.empty()) return;
  const auto notice = model::Notification::sync_conflict(project.id, project.display_name(),
                                                         conflicts.front().relative_path, conflicts.size());
  (void)container.notifications()->notify(notice);
}

}  // namespace mq::service
