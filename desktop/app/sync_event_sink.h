#pragma once

#include "core/service/sync/sync_event_sink.h"
#include "core/util/poisoning_mutex.h"
#include "desktop/app/app_handle.h"

#include <memory>

namespace mq::desktop {

inline constexpr std::string_view kCanonicalSyncEvent = "canonical-sync-event";

// The running application's handle, empty until the main loop runs and the set-up fills it.
using AppHandleSlot = util::PoisoningMutex<std::shared_ptr<AppHandle>>;

// Forwards every synchronisation event of the core to the page as "canonical-sync-event".
// Events raised before the handle is known are dropped. The slot's lock is held for the whole
// emission, so events from several sync threads reach the page one at a time, each whole,
// in the order their emitters took the lock.
class DesktopSyncEventSink final : public service::SyncEventSink {
 public:
  DesktopSyncEventSink() : slot_(std::make_shared<AppHandleSlot>()) {}

  void set_app_handle(std::shared_ptr<AppHandle> handle);
  // Never fails towards the sync that raised the event.
  void emit(const model::CanonicalSyncEvent& event) override;

 private:
  std::shared_ptr<AppHandleSlot> slot_;
};

}  // namespace mq::desktop
