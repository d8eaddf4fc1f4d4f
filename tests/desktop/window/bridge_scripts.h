#pragma once

// Scripts a window test runs in the application's page through WebDriver to talk to the
// backend the way the page does.

namespace mq::testing {

// Calls a command through the page's bridge; the script's value is {"ok": true, "value": …}
// or {"ok": false, "error": …}. Arguments: the command's name, its arguments.
inline constexpr const char* kBridgeInvokeScript = R"js(
  const done = arguments[arguments.length - 1];
  window.__MARROWQUILL_BRIDGE__.invoke(arguments[0], arguments[1])
    .then((value) => done({ ok: true, value: value }), (error) => done({ ok: false, error: error }));
)js";

// Subscribes to an event through the bridge, as the page's event module does, and keeps
// every delivery in window.__received[event]. Argument: the event's name; the value is the
// listener's id.
inline constexpr const char* kBridgeListenScript = R"js(
  const done = arguments[arguments.length - 1];
  const event = arguments[0];
  const bridge = window.__MARROWQUILL_BRIDGE__;
  window.__received = window.__received || {};
  window.__received[event] = [];
  const handler = bridge.transformCallback((message) => window.__received[event].push(message));
  bridge.invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: handler })
    .then((id) => done(id), (error) => done({ failed: error }));
)js";

}  // namespace mq::testing
