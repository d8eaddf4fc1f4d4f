#include "desktop/bridge/bridge_script.h"

#include "core/util/uuid.h"
#include "desktop/bridge/event_listeners.h"

#include <fmt/format.h>

#include <algorithm>

namespace mq::desktop {
namespace {

// The page's side of the bridge. Each call posts {key, cmd, args} as JSON text and the shell
// replies {ok, value} or {ok: false, error}; the promise settles with the value or rejects with
// the failure value itself (an error record or a text), as the page's client expects. JSON text
// because the page's arguments are JSON: an object such as a progress channel travels as what
// its toJSON gives, and the handler function it holds never has to be cloned (which
// postMessage refuses).
constexpr std::string_view kBridgeScript = R"js((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers['@HANDLER@'];
  if (!handler || window.__MARROWQUILL_BRIDGE__) return;
  const post = handler.postMessage.bind(handler);
  const key = '@KEY@';
  const callbacks = new Map();
  let nextCallback = 1;

  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ key: key, cmd: String(command), args: args === undefined ? {} : args });
      return post(message).then(function (reply) {
        if (reply && reply.ok === true) return reply.value;
        throw reply && Object.prototype.hasOwnProperty.call(reply, 'error') ? reply.error : 'Bridge call failed';
      });
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function transformCallback(callback, once) {
    const id = nextCallback++;
    callbacks.set(id, { callback: callback, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(id, message) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.callback(message);
    } catch (error) {
      console.error(error);
    }
  }

  const bridge = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    __deliver: deliver,
  });
  Object.defineProperty(window, '__MARROWQUILL_BRIDGE__', { value: bridge, writable: false, configurable: false });

  document.addEventListener('contextmenu', function (e) { e.preventDefault(); });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'F5' || ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 'r')) { e.preventDefault(); }
  });
})();)js";

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

std::string bridge_document_script(std::string_view key) {
  return replace_all(replace_all(std::string(kBridgeScript), "@HANDLER@", kBridgeHandlerName), "@KEY@", key);
}

std::string callback_delivery_script(std::uint64_t callback_id, std::string_view message_json) {
  return fmt::format("(function(b){{if(b&&typeof b.__deliver==='function')b.__deliver({},{});}})({});", callback_id,
                     message_json, kBridgeGlobal);
}

std::string new_bridge_key() {
  std::string key = util::new_uuid_v4();
  std::erase(key, '-');
  return key;
}

}  // namespace mq::desktop
