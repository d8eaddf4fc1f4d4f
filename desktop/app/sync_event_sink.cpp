#include "desktop/app/sync_event_sink.h"

namespace mq::desktop {

void DesktopSyncEventSink::set_app_handle(std::shared_ptr<AppHandle> handle) {
  auto slot = slot_->lock();
  if (!slot) return;
  **slot = std::move(handle);
}

void DesktopSyncEventSink::emit(const model::CanonicalSyncEvent& event) {
  auto slot = slot_->lock();
  if (!slot || !**slot) return;
  try {
    json::Json payload;
    to_json(payload, event);
    (**slot)->emit(kCanonicalSyncEvent, payload);
  } catch (const std::exception&) {
    // An event that cannot be written is dropped; the sync goes on.
  }
}

}  // namespace mq::desktop
