#include "core/service/app/in_memory_notification_sink.h"

namespace mq::service {
namespace {

AppError notification_lock_error() {
  return AppError::internal("Failed to acquire notification lock");
}

}  // namespace

VoidResult InMemoryNotificationSink::notify(const model::Notification& notification) {
  // The copy is made before the lock, so the lock is never held while allocating.
  model::Notification kept = notification;
  auto notices = notices_.lock();
  if (!notices) return fail(notification_lock_error());
  (*notices)->push_back(std::move(kept));
  return {};
}

Result<std::vector<model::Notification>> InMemoryNotificationSink::notices() {
  auto notices = notices_.lock();
  if (!notices) return fail(notification_lock_error());
  return **notices;
}

}  // namespace mq::service
