#include "core/service/sync/kept_copy.h"

#include "core/logging/logger.h"
#include "core/model/notification.h"
#include "core/service/context/context_enrolment.h"

#include <fmt/format.h>

namespace mq::service {

void make_kept_copy_visible(CoreServiceContainer& container, const model::Project& project,
                            std::string_view relative_path, std::string_view copy) {
  make_conflict_copy_visible(
      container, project, copy,
      fmt::format("'{}' was saved again while it was being synchronised: the earlier save is kept as '{}'",
                  relative_path, copy));
}

void make_conflict_copy_visible(CoreServiceContainer& container, const model::Project& project, std::string_view copy,
                                std::string_view message) {
  logging::logger("marrowquill_core::service::kept_copy").warn("{}", message);
  (void)container.with_database([&](storage::Database& db) { return track_path_once(db, project.id, copy); });
  (void)container.record_sync_activity(project.id, model::SyncActivityStatus::Conflict, message, std::nullopt);
  const auto notice = model::Notification::create(
      model::kNotificationKindSyncConflict, fmt::format("Conflict copy kept: {}", project.display_name()), message,
      project.id, project.display_name(), model::kNotificationSeveritySyncConflict);
  (void)container.notifications()->notify(notice);
}

}  // namespace mq::service
