#include "core/model/watcher_health.h"

namespace mq::model {

json::Json WatcherHealth::to_json_value() const {
  json::Json out = json::Json::object();
  out["state"] = to_string(state);
  out["watchedProjectsCount"] = watched_projects_count;
  out["lastEventAt"] = json::time_value(last_event_at);
  out["lastError"] = json::nullable(last_error);
  out["pendingQueueCount"] = pending_queue_count;
  return out;
}

}  // namespace mq::model
