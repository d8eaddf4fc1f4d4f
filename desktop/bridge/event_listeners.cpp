/*
 * Keeps the table of page subscriptions and writes the script that carries an event to them.
 * Subscribing, removing and building a script each take the same lock, so a script sees the table
 * as it was at one moment. Nothing is run here: the caller gets the script text and has to execute
 * it in the page.
 */
#include "desktop/bridge/event_listeners.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::desktop {

std::optional<std::uint64_t> EventListeners::listen(std::string event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  if (listeners_.size() >= kMaxListeners) return std::nullopt;
  // Ids start at 1 and clear does not reset them, so an id held from an earlier document cannot
  // hit a newer subscription.
  const std::uint64_t id = next_id_++;
  listeners_.push_back({std::move(event), id, handler});
  return id;
}

// Id and event must both match; the right id under another event name removes nothing.
bool EventListeners::unlisten(std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  const auto removed = std::erase_if(
      listeners_, [&](const Listener& listener) { return listener.id == event_id && listener.event == event; });
  return removed > 0;
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

bool EventListeners::has_listener(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(listeners_, [&](const Listener& listener) { return listener.event == event; });
}

// The payload goes into the script unchanged, so it must already be valid JSON text, such as
// json_text gives.
std::optional<std::string> EventListeners::delivery_script(std::string_view event,
                                                           std::string_view payload_json) const {
  std::string targets;
  {
    // The lock covers only the gathering of targets. Callback 7 with id 3 and callback 9 with id 4
    // become "[7,3],[9,4]".
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.event != event) continue;
      if (!targets.empty()) targets += ',';
      targets += fmt::format("[{},{}]", listener.handler, listener.id);
    }
  }
  if (targets.empty()) return std::nullopt;
  // The payload is written once, as a JSON literal; each listener gets its own message.
  return fmt::format(
      "(function(b,e,p){{if(!b||typeof b.__deliver!=='function')return;"
      "for(const t of [{}])b.__deliver(t[0],{{event:e,id:t[1],payload:p}});}})({},{},{});",
      targets, kBridgeGlobal, json_text(json::Json(std::string(event))), payload_json);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// An indent of -1 writes everything on one line.
std::string json_text(const json::Json& value) {
  return value.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

}  // namespace mq::desktop
