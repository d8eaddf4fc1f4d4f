#pragma once

#include "core/model/canonical_sync_event.h"

namespace mq::service {

// Where the engine announces the state changes of a synchronisation. Called from whichever
// worker thread runs the sync, so an implementation must accept calls from any thread.
class SyncEventSink {
 public:
  virtual ~SyncEventSink() = default;
  virtual void emit(const model::CanonicalSyncEvent& event) = 0;
};

// The core's own sink until the desktop shell installs one: events go nowhere.
class DiscardingSyncEventSink final : public SyncEventSink {
 public:
  void emit(const model::CanonicalSyncEvent&) override {}
};

}  // namespace mq::service
