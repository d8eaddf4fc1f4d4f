/*
 * Turns a synchronisation event into its JSON envelope. The variant's active alternative decides
 * both parts: its index picks the event name and its type picks the payload_of overload.
 */
#include "core/model/canonical_sync_event.h"

#include "core/model/json_writer.h"

namespace mq::model {
namespace {

// Must follow the order of the variant's alternatives: SyncProgress is the third, so index 2 gives
// "syncProgress". Reordering one side alone still compiles but mislabels events.
constexpr auto kEventTypes = std::to_array<std::string_view>(
    {"statusChanged", "syncStarted", "syncProgress", "syncCompleted", "syncConflictDetected", "syncError"});

// Built key by key because the optional path goes through put_present; payloads without optional
// fields are written as one initialiser list.
json::Json payload_of(const CanonicalSyncEvent::StatusChanged& event) {
  json::Json out = json::Json::object();
  out["projectId"] = event.project_id;
  json::put_present(out, "relativePath", event.relative_path);
  out["oldStatus"] = event.old_status;
  out["newStatus"] = event.new_status;
  return out;
}

json::Json payload_of(const CanonicalSyncEvent::SyncStarted& event) {
  return {{"projectId", event.project_id}, {"providerType", event.provider_type}};
}

json::Json payload_of(const CanonicalSyncEvent::SyncProgress& event) {
  json::Json out = json::Json::object();
  out["projectId"] = event.project_id;
  out["phase"] = event.phase;
  json::put_present(out, "currentItem", event.current_item);
  out["completed"] = event.completed;
  out["total"] = event.total;
  return out;
}

json::Json payload_of(const CanonicalSyncEvent::SyncCompleted& event) {
  json::Json out = json::Json::object();
  out["projectId"] = event.project_id;
  out["committedCount"] = event.committed_count;
  out["deletedCount"] = event.deleted_count;
  json::put_present(out, "newRemoteVersion", event.new_remote_version);
  return out;
}

json::Json payload_of(const CanonicalSyncEvent::SyncConflictDetected& event) {
  return {{"projectId", event.project_id}, {"conflicts", json::Json(event.conflicts)}};
}

json::Json payload_of(const CanonicalSyncEvent::SyncError& event) {
  return {{"projectId", event.project_id}, {"errorCode", event.error_code}, {"errorMessage", event.error_message}};
}

}  // namespace

std::string_view CanonicalSyncEvent::event_type() const {
  return kEventTypes[value.index()];
}

void to_json(json::Json& out, const CanonicalSyncEvent& event) {
  out = json::Json::object();
  out["eventType"] = event.event_type();
  // An alternative without a matching payload_of does not compile here. The name table has no such
  // check, so a new alternative needs its entry added there by hand.
  out["payload"] = std::visit([](const auto& variant) { return payload_of(variant); }, event.value);
}

}  // namespace mq::model
