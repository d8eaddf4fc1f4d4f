#pragma once

#include "core/model/notification.h"
#include "core/result.h"
#include "core/service/app/notification_sink.h"
#include "core/util/poisoning_mutex.h"

#include <vector>

namespace mq::service {

// The core's own sink: keeps a copy of every notice, in arrival order, for the life of the
// container. Safe to call from any thread.
class InMemoryNotificationSink final : public NotificationSink {
 public:
  // INTERNAL_ERROR "Failed to acquire notification lock" once an earlier holder failed; the
  // notice is then not kept.
  [[nodiscard]] VoidResult notify(const model::Notification& notification) override;

  // A copy of the notices kept so far, oldest first; the same error on a poisoned lock.
  [[nodiscard]] Result<std::vector<model::Notification>> notices();

 private:
  util::PoisoningMutex<std::vector<model::Notification>> notices_;
};

}  // namespace mq::service
