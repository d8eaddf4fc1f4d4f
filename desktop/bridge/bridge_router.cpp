/*
 * Turns one text message from the page into exactly one route: a refusal, a plugin call served
 * here or by the updater, or a command handed on. The message is parsed, then its key and origin
 * are compared, then a plugin name is checked against the permissions, and only after that does
 * anything act on it. Failures travel through the same answer function as results, so the page's
 * promise settles either way. The router changes no member of its own; subscriptions live in the
 * shared listener table.
 */
#include "desktop/bridge/bridge_router.h"

#include "core/util/strict_json.h"
#include "desktop/bridge/page_permissions.h"
#include "desktop/updater/updater_plugin.h"

#include <fmt/format.h>

#include <limits>

namespace mq::desktop {
namespace {

// The shared wording for a bad argument, for example: invalid args `rid` for command `close`:
// expected a resource id.
std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A whole number the page sent for a callback or listener id.
std::optional<std::uint64_t> unsigned_member(const json::Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  // Negative numbers, fractions and numbers sent as text are all refused here, so the conversion
  // below loses nothing.
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> event_member(const json::Json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find("event");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  auto name = it->get<std::string>();
  // A name outside the permitted characters is treated like a missing one, so it never enters the
  // listener table.
  if (!is_valid_event_name(name)) return std::nullopt;
  return name;
}

}  // namespace

// Only one of "value" and "error" is present, chosen by `ok`.
json::Json BridgeAnswer::envelope() const {
  json::Json out = json::Json::object();
  out["ok"] = ok;
  out[ok ? "value" : "error"] = value;
  return out;
}

std::expected<BridgeCall, std::string> parse_bridge_message(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parsing work. The limit is 32 << 20 =
  // 33554432 bytes, and a message of exactly that size still passes.
  if (text.size() > kMaxBridgeMessageBytes) return std::unexpected("Bridge message is too large");
  auto parsed = util::parse_strict_json(text);
  if (!parsed) return std::unexpected("Bridge message is not valid JSON: " + parsed.error());
  const auto& value = *parsed;
  if (!value.is_object()) return std::unexpected("Bridge message is not an object");
  const auto key = value.find("key");
  const auto command = value.find("cmd");
  if (key == value.end() || !key->is_string() || command == value.end() || !command->is_string()) {
    return std::unexpected("Bridge message lacks its key or command name");
  }
  BridgeCall call;
  call.key = key->get<std::string>();
  call.command = command->get<std::string>();
  // Without "args" the call keeps its default, an empty object. The type of a given "args" is not
  // checked here, which is why the member readers above test is_object themselves.
  if (const auto args = value.find("args"); args != value.end()) call.args = *args;
  return call;
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return "";
  const auto authority_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  return std::string(url.substr(0, authority_end));
}

BridgeRouter::BridgeRouter(std::shared_ptr<EventListeners> listeners, CommandHandler commands, std::string app_origin,
                           std::string key, CommandHandler updater_calls)
    : listeners_(std::move(listeners)),
      commands_(std::move(commands)),
      updater_calls_(std::move(updater_calls)),
      app_origin_(std::move(app_origin)),
      key_(std::move(key)) {}

void BridgeRouter::handle(std::string_view message, const BridgeCaller& caller, const AnswerFn& answer) const {
  auto call = parse_bridge_message(message);
  if (!call) {
    answer(BridgeAnswer::failure(call.error()));
    return;
  }
  // A wrong key and a foreign origin get the same text, so the answer does not tell which of the
  // two failed.
  if (call->key != key_ || caller.page_origin != app_origin_) {
    answer(BridgeAnswer::failure(std::string(kBridgeRefusal)));
    return;
  }
  // A plugin name never falls through to the command layer: it is either refused or served by
  // handle_plugin.
  if (is_plugin_command(call->command)) {
    if (!plugin_command_allowed(call->command, caller.window_label, caller.page_origin, app_origin_)) {
      answer(BridgeAnswer::failure(acl_refusal(call->command)));
      return;
    }
    handle_plugin(*call, answer);
    return;
  }
  // The call is not used again, so its name and arguments, which may be large, are moved and not
  // copied.
  commands_(std::move(call->command), std::move(call->args), answer);
}

// Expects a call that handle has already checked; it tests arguments, not permissions. Each branch
// answers once or passes `answer` on.
void BridgeRouter::handle_plugin(const BridgeCall& call, const AnswerFn& answer) const {
  if (call.command == "plugin:event|listen") {
    const auto event = event_member(call.args);
    if (!event) return answer(BridgeAnswer::failure(invalid_argument("event", "listen", "invalid event name")));
    const auto handler = unsigned_member(call.args, "handler");
    if (!handler) return answer(BridgeAnswer::failure(invalid_argument("handler", "listen", "expected a callback id")));
    const auto id = listeners_->listen(*event, *handler);
    if (!id) return answer(BridgeAnswer::failure(std::string("Too many event listeners")));
    return answer(BridgeAnswer::success(*id));
  }
  if (call.command == "plugin:event|unlisten") {
    const auto event = event_member(call.args);
    if (!event) return answer(BridgeAnswer::failure(invalid_argument("event", "unlisten", "invalid event name")));
    const auto id = unsigned_member(call.args, "eventId");
    if (!id) return answer(BridgeAnswer::failure(invalid_argument("eventId", "unlisten", "expected a listener id")));
    // The result is ignored, so removing a listener that is already gone succeeds as well.
    listeners_->unlisten(*event, *id);
    return answer(BridgeAnswer::success(nullptr));
  }
  // Comes before the branch for closing resources, so that the updater gets the first chance at
  // that command too. An empty handler tests false and skips this step.
  if (updater_calls_ && updater::is_updater_plugin_command(call.command)) {
    updater_calls_(call.command, call.args, answer);
    return;
  }
  if (call.command == "plugin:resources|close") {
    // Without the updater the shell hands the page no resources, so there is none to close.
    if (!unsigned_member(call.args, "rid")) {
      return answer(BridgeAnswer::failure(invalid_argument("rid", "close", "expected a resource id")));
    }
    return answer(BridgeAnswer::success(nullptr));
  }
  // Being permitted does not mean being served: a granted name that no branch above takes ends
  // here.
  answer(BridgeAnswer::failure(fmt::format("Command {} not found", call.command)));
}

}  // namespace mq::desktop
