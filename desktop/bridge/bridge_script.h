#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mq::desktop {

// The name of the script-message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "marrowquill";

// The document-start script of the application's pages (top frame only). It defines the
// page's bridge object, window.__MARROWQUILL_BRIDGE__ (invoke, transformCallback,
// unregisterCallback, and the shell's internal __deliver), keeps the handler and the bridge
// key out of the page's reach, and suppresses the context menu and the reload keys (F5, and
// R with Ctrl or Meta) in every document it runs in.
[[nodiscard]] std::string bridge_document_script(std::string_view key);

// A script that hands one message (JSON text) to the page callback of that id, as a channel
// delivers its messages; a callback the page has dropped gets nothing.
[[nodiscard]] std::string callback_delivery_script(std::uint64_t callback_id, std::string_view message_json);

// A fresh random key for one run: 32 hexadecimal digits from the system's random source.
[[nodiscard]] std::string new_bridge_key();

}  // namespace mq::desktop
