#pragma once

#include "core/model/json_reader.h"
#include "desktop/bridge/event_listeners.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mq::desktop {

namespace json = model::json;

// What the page's promise settles with: the JSON result, or the failure value (the error
// record of an AppError, or a plain text of the command layer or the shell) unchanged.
struct BridgeAnswer {
  bool ok = true;
  json::Json value;

  [[nodiscard]] static BridgeAnswer success(json::Json value) { return {true, std::move(value)}; }
  [[nodiscard]] static BridgeAnswer failure(json::Json value) { return {false, std::move(value)}; }
  // The form the document-start script unpacks: {"ok": true, "value": …} or {"ok": false, "error": …}.
  [[nodiscard]] json::Json envelope() const;
};

using AnswerFn = std::function<void(BridgeAnswer)>;
// Hands one of the program's own commands on; the command layer answers exactly once, from
// whichever thread finishes it.
using CommandHandler = std::function<void(std::string name, json::Json args, AnswerFn answer)>;

// Who sent a message: the label of the window, the origin of the page its main frame shows,
// and the bridge key the message carried.
struct BridgeCaller {
  std::string window_label;
  std::string page_origin;
};

// One message of the page's bridge: {"key": text, "cmd": text, "args": object}.
struct BridgeCall {
  std::string key;
  std::string command;
  json::Json args = json::Json::object();
};

inline constexpr std::size_t kMaxBridgeMessageBytes = std::size_t{32} << 20;

// Reads a message; a refusal text for anything but the form above (or a message over the size
// limit, or nested too deep).
[[nodiscard]] std::expected<BridgeCall, std::string> parse_bridge_message(std::string_view text);

// "scheme://host[:port]" of an address, or "" when it has none (about:, data:, file:).
[[nodiscard]] std::string origin_of(std::string_view url);

// Routes the page's calls. A message must carry the key that only the document-start script
// of the application's own pages knows (a frame of another origin never gets the script, so it
// cannot call anything) and come while the window shows a page of the application's origin.
// Then a "plugin:" name is checked against the page permissions and served by the shell
// (events, the updater, resources); any other name goes to the command layer.
class BridgeRouter {
 public:
  // `updater_calls` serves the updater's commands and the closing of its resources (see
  // desktop/updater/updater_plugin.h); without it a resource to close is never found.
  BridgeRouter(std::shared_ptr<EventListeners> listeners, CommandHandler commands, std::string app_origin,
               std::string key, CommandHandler updater_calls = {});

  void handle(std::string_view message, const BridgeCaller& caller, const AnswerFn& answer) const;

  [[nodiscard]] const std::string& key() const { return key_; }
  [[nodiscard]] const std::shared_ptr<EventListeners>& listeners() const { return listeners_; }

 private:
  void handle_plugin(const BridgeCall& call, const AnswerFn& answer) const;

  std::shared_ptr<EventListeners> listeners_;
  CommandHandler commands_;
  CommandHandler updater_calls_;
  std::string app_origin_;
  std::string key_;
};

// The text a refused bridge message gets.
inline constexpr std::string_view kBridgeRefusal = "Bridge call refused: it did not come from the application's page";

}  // namespace mq::desktop
