#pragma once

#include "core/model/json_reader.h"
#include "desktop/updater/updater.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mq::desktop::updater {

// The updater as the page reaches it through the shell's bridge, with the page's argument and
// answer shapes:
// - "plugin:updater|check" {}: null, or {rid, currentVersion, version, date?, body?, rawJson};
// - "plugin:updater|download_and_install" {onEvent: "__CHANNEL__:<callback id>", rid}: null
//   once installed; meanwhile the channel gets {index, message: event} for each event, then
//   {index: <count>, end: true}, also when the installation fails;
// - "plugin:resources|close" {rid}: null (an id that names no offer is no error).
// Any other option the page may send (headers, timeout, ...) is ignored.

// What the page's promise settles with: the value it resolves with, or the text it rejects with.
using UpdaterPluginAnswer = std::expected<model::json::Json, std::string>;
// Hands one channel message to the page callback of that id, in the order of the calls.
using ChannelSend = std::function<void(uint64_t callback_id, const model::json::Json& delivery)>;

// Whether the name is one of the three above.
[[nodiscard]] bool is_updater_plugin_command(std::string_view name);

// Runs one of the three. Blocks on the network: call from a worker thread. A name that is
// not one of them is refused with "Command {name} not found".
[[nodiscard]] UpdaterPluginAnswer handle_updater_plugin_call(Updater& updater, std::string_view name,
                                                             const model::json::Json& args, const ChannelSend& send);

[[nodiscard]] model::json::Json update_offer_to_json(const UpdateOffer& offer);
// {"event": "Started", "data": {"contentLength": n}} (no contentLength when none was
// announced), {"event": "Progress", "data": {"chunkLength": n}}, {"event": "Finished"}.
[[nodiscard]] model::json::Json download_event_to_json(const DownloadEvent& event);
// The callback id of a channel argument "__CHANNEL__:<id>"; none for anything else.
[[nodiscard]] std::optional<uint64_t> channel_callback_id(const model::json::Json& argument);

}  // namespace mq::desktop::updater
