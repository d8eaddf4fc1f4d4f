/*
 * Answers the page's updater commands by calling an Updater and turning its results into JSON or
 * an error text. Calls are matched by their full command name, and arguments are checked before
 * the updater is used. A check hands out a resource id, which the install and close commands take
 * back. During an install, progress goes to the page through the send callback, as numbered
 * messages on the channel the page named.
 */
#include "desktop/updater/updater_plugin.h"

#include <fmt/format.h>

#include <charconv>

namespace mq::desktop::updater {
namespace {

using model::json::Json;

constexpr std::string_view kCheckCommand = "plugin:updater|check";
constexpr std::string_view kInstallCommand = "plugin:updater|download_and_install";
constexpr std::string_view kCloseCommand = "plugin:resources|close";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// "invalid args `rid` for command `close`: expected a resource id", the command named
// without its plugin, as the page's other plugin refusals read.
std::string invalid_plugin_argument(std::string_view key, std::string_view name, std::string_view reason) {
  const size_t bar = name.find('|');
  const std::string_view command = bar == std::string_view::npos ? name : name.substr(bar + 1);
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Only an unsigned integer counts: 3 is taken, while -3, 3.0 and "3" are refused.
std::optional<uint64_t> resource_id_argument(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find("rid");
  if (found == args.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<uint64_t>();
}

std::string error_text(const AppError& error) {
  return error.message;
}

// The outer result tells whether the check worked, the inner optional whether it found anything.
// No offer becomes null, so the page can tell it from an error.
UpdaterPluginAnswer run_check(Updater& updater) {
  auto offer = updater.check();
  if (!offer) return std::unexpected(error_text(offer.error()));
  if (!*offer) return Json(nullptr);
  return update_offer_to_json(**offer);
}

UpdaterPluginAnswer run_download_and_install(Updater& updater, std::string_view name, const Json& args,
                                             const ChannelSend& send) {
  const auto channel =
      args.is_object() && args.contains("onEvent") ? channel_callback_id(args["onEvent"]) : std::nullopt;
  if (!channel) return std::unexpected(invalid_plugin_argument("onEvent", name, "expected a channel"));
  const auto rid = resource_id_argument(args);
  if (!rid) return std::unexpected(invalid_plugin_argument("rid", name, "expected a resource id"));

  // Numbers run from 0 without gaps, and the end marker takes the next one: Started, two Progress
  // and Finished use 0 to 3, so the end carries 4. The lambda may refer to locals because
  // download_and_install() blocks until the download is over.
  uint64_t index = 0;
  const auto installed = updater.download_and_install(*rid, [&](const DownloadEvent& event) {
    send(*channel, Json{{"index", index++}, {"message", download_event_to_json(event)}});
  });
  // The end marker lets the page drop its callback, whether or not the installation worked.
  send(*channel, Json{{"index", index}, {"end", true}});
  if (!installed) return std::unexpected(error_text(installed.error()));
  return Json(nullptr);
}

}  // namespace

bool is_updater_plugin_command(std::string_view name) {
  return name == kCheckCommand || name == kInstallCommand || name == kCloseCommand;
}

UpdaterPluginAnswer handle_updater_plugin_call(Updater& updater, std::string_view name, const Json& args,
                                               const ChannelSend& send) {
  if (name == kCheckCommand) return run_check(updater);
  if (name == kInstallCommand) return run_download_and_install(updater, name, args, send);
  if (name == kCloseCommand) {
    const auto rid = resource_id_argument(args);
    if (!rid) return std::unexpected(invalid_plugin_argument("rid", name, "expected a resource id"));
    // The result is ignored, so closing an id that is already closed or evicted also answers null.
    updater.close(*rid);
    return Json(nullptr);
  }
  return std::unexpected(fmt::format("Command {} not found", name));
}

Json update_offer_to_json(const UpdateOffer& offer) {
  Json out = {{"rid", offer.rid}, {"currentVersion", offer.current_version}, {"version", offer.version}};
  // A missing date or body is left out of the object, not sent as null.
  if (offer.date) out["date"] = *offer.date;
  if (offer.body) out["body"] = *offer.body;
  out["rawJson"] = offer.raw_json;
  return out;
}

Json download_event_to_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started: {
      // Starts as an empty object so that "data" is there even when the server announced no
      // length.
      Json data = Json::object();
      if (event.content_length) data["contentLength"] = *event.content_length;
      return {{"event", "Started"}, {"data", std::move(data)}};
    }
    case DownloadEvent::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
      return {{"event", "Finished"}};
  }
  return {{"event", "Finished"}};
}

// Everything after the prefix must be one decimal number: "__CHANNEL__:42" gives 42, while
// "__CHANNEL__:4x", "__CHANNEL__:-1" and a number beyond 64 bits give none.
std::optional<uint64_t> channel_callback_id(const Json& argument) {
  if (!argument.is_string()) return std::nullopt;
  const std::string& text = argument.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix) || text.size() == kChannelPrefix.size()) return std::nullopt;
  uint64_t id = 0;
  const char* begin = text.data() + kChannelPrefix.size();
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, id);
  // from_chars reports no error when it stops early at a non-digit, so the end position has to be
  // compared too.
  if (error != std::errc() || stop != end) return std::nullopt;
  return id;
}

}  // namespace mq::desktop::updater
