#pragma once

#include "core/model/json_reader.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::desktop {

namespace json = model::json;

// The page's event subscriptions: each names an event and the numeric callback the page
// registered for it, and gets an event id of its own. Used from the main thread (listen,
// unlisten, a new document) and from the threads that emit, so it carries its own lock.
class EventListeners {
 public:
  // A page that subscribes without end (a fault in a view) stops here instead of growing
  // the table for ever.
  static constexpr std::size_t kMaxListeners = 4096;

  // The new listener's id; nothing when the table is full.
  [[nodiscard]] std::optional<std::uint64_t> listen(std::string event, std::uint64_t handler);
  // False when no such listener was registered for the event.
  bool unlisten(std::string_view event, std::uint64_t event_id);
  // A new document has its own callbacks: the old subscriptions would call the wrong ones.
  void clear();

  // Whether the page listens to the event at all.
  [[nodiscard]] bool has_listener(std::string_view event) const;

  // One script that hands the payload (JSON text) to every listener of the event, in the
  // order they subscribed, as {event, id, payload}; nothing when the event has no listener.
  [[nodiscard]] std::optional<std::string> delivery_script(std::string_view event, std::string_view payload_json) const;

 private:
  struct Listener {
    std::string event;
    std::uint64_t id = 0;
    std::uint64_t handler = 0;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

// Event names the page may use: 1 to 128 letters, digits and "-", "/", ":", "_".
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// JSON text of a value for the page, with invalid UTF-8 replaced rather than refused.
[[nodiscard]] std::string json_text(const json::Json& value);

// The global the document-start script defines and its internal delivery entry.
inline constexpr std::string_view kBridgeGlobal = "window.__MARROWQUILL_BRIDGE__";

}  // namespace mq::desktop
