#pragma once

#include "core/model/notification.h"
#include "core/result.h"

namespace mq::service {

// Where user-facing notices go. Called from whichever thread raised the notice; callers that
// notify on the side of their real work ignore the result.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  [[nodiscard]] virtual VoidResult notify(const model::Notification& notification) = 0;
};

}  // namespace mq::service
