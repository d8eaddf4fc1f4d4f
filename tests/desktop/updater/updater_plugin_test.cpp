/*
 * Drives the updater by command name and JSON arguments through handle_updater_plugin_call, with
 * an UpdateServer supplying the feeds and packages. A check that finds a newer version answers
 * with an offer carrying a resource id, and later download_and_install and close calls pass that
 * id back, so each flow has to start with a check. Progress arrives through a sender callback:
 * ChannelLog records it, while kNoChannel turns a message into a test failure. Refusals come back
 * as the error text of the result.
 */
#include "desktop/updater/updater_plugin.h"

#include "support/result_assertions.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "tests/desktop/updater/update_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using desktop::updater::handle_updater_plugin_call;
using desktop::updater::Updater;
using Json = model::json::Json;

// Keeps messages in arrival order, each with the channel id it was sent to. The sender captures
// this, so the log must stay in place and outlive every call that holds its sender.
struct ChannelLog {
  std::vector<std::pair<uint64_t, Json>> deliveries;
  desktop::updater::ChannelSend sender() {
    return [this](uint64_t id, const Json& delivery) { deliveries.emplace_back(id, delivery); };
  }
};

// ADD_FAILURE is not fatal, so the call still finishes and its answer is compared as well.
const desktop::updater::ChannelSend kNoChannel = [](uint64_t, const Json&) { ADD_FAILURE() << "unexpected message"; };

TEST(UpdaterPlugin, CheckAnswersNullOrTheOfferAsThePageReadsIt) {
  UpdateServer server;
  Updater unconfigured([&] {
    auto settings = server.settings();
    // The settings are a local copy, so the second updater below still gets the server's key.
    settings.public_key.clear();
    return settings;
  }());
  EXPECT_EQ(handle_updater_plugin_call(unconfigured, "plugin:updater|check", Json::object(), kNoChannel),
            Json(nullptr));

  server.publish("new program");
  Updater updater(server.settings());
  const auto answer = handle_updater_plugin_call(updater, "plugin:updater|check", Json::object(), kNoChannel);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Serves as the expected value here, and its packages are reused in the two feeds written by
  // hand below.
  const Json feed = Json::parse(server.feed("0.1.18", UpdateServer::package_path(), "new program", server.key));
  // A later check that finds an offer hands out the next id, 2 below, instead of reusing this one.
  EXPECT_EQ(answer->at("rid"), 1);
  EXPECT_EQ(answer->at("currentVersion"), "0.1.17");
  EXPECT_EQ(answer->at("version"), "0.1.18");
  EXPECT_EQ(answer->at("date"), "2025-06-01T12:00:00Z");
  EXPECT_EQ(answer->at("body"), "Fixes");
  // The raw feed, apart from the signature, which is made afresh for every feed.
  Json raw = answer->at("rawJson");
  ASSERT_TRUE(raw.is_object());
  // Only the first package entry is stripped, which suffices as long as the feed lists a single
  // package.
  raw["packages"].begin()->erase("signature");
  Json expected = feed;
  expected["packages"].begin()->erase("signature");
  EXPECT_EQ(raw, expected);

  // A release without date or notes leaves both keys out.
  Json bare_feed = {{"version", "0.1.18"}, {"packages", feed["packages"]}};
  // Replaces the answer at the same path, so the same updater must fetch the feed again to see it.
  server.serve("/primary", {200, bare_feed.dump()});
  const auto bare = handle_updater_plugin_call(updater, "plugin:updater|check", Json::object(), kNoChannel);
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->at("rid"), 2);
  EXPECT_FALSE(bare->contains("date"));
  EXPECT_FALSE(bare->contains("body"));

  // The current version is no update.
  server.serve("/primary", {200, Json({{"version", "0.1.17"}, {"packages", feed["packages"]}}).dump()});
  EXPECT_EQ(handle_updater_plugin_call(updater, "plugin:updater|check", Json::object(), kNoChannel), Json(nullptr));
}

TEST(UpdaterPlugin, DownloadAndInstallNumbersTheChannelMessagesAndEndsTheChannel) {
  UpdateServer server;
  const std::string package(300 * 1024, 'P');
  server.publish(package);
  TempDir folder;
  // The install is expected to overwrite the file APPIMAGE names, so the variable points at a
  // throwaway file whose old content must disappear.
  const fs::path appimage = folder.write("Marrowquill.AppImage", "old");
  ScopedEnvironment environment;
  environment.set("APPIMAGE", appimage.string());
  Updater updater(server.settings());
  const auto offer = handle_updater_plugin_call(updater, "plugin:updater|check", Json::object(), kNoChannel);
  // A check without an offer also succeeds, with null, so the object test is needed before rid is
  // read.
  ASSERT_TRUE(offer.has_value() && offer->is_object());

  ChannelLog channel;
  const auto installed =
      handle_updater_plugin_call(updater, "plugin:updater|download_and_install",
                                 {{"onEvent", "__CHANNEL__:42"}, {"rid", offer->at("rid")}}, channel.sender());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, Json(nullptr));
  EXPECT_EQ(folder.read("Marrowquill.AppImage"), package);

  const auto& deliveries = channel.deliveries;
  // The shortest run is Started, one Progress, Finished and the end mark. Stopping here also keeps
  // the size() - 2 index below from wrapping.
  ASSERT_GE(deliveries.size(), 4u);
  size_t chunk_bytes = 0;
  for (size_t i = 0; i < deliveries.size(); ++i) {
    EXPECT_EQ(deliveries[i].first, 42u);
    EXPECT_EQ(deliveries[i].second["index"], i);
    // Skips Started at the front and the last two deliveries: with four, only index 1 must be
    // Progress. Adding to i avoids an unsigned subtraction.
    if (i > 0 && i + 2 < deliveries.size()) {
      EXPECT_EQ(deliveries[i].second["message"]["event"], "Progress");
      chunk_bytes += deliveries[i].second["message"]["data"]["chunkLength"].get<size_t>();
    }
  }
  EXPECT_EQ(deliveries.front().second["message"],
            Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(chunk_bytes, package.size());
  EXPECT_EQ(deliveries[deliveries.size() - 2].second["message"], Json({{"event", "Finished"}}));
  // The end mark takes the next index but carries no message: after indexes 0 to 2 it is index 3.
  EXPECT_EQ(deliveries.back().second, Json({{"index", deliveries.size() - 1}, {"end", true}}));

  // Closing the offer's resource makes it unknown; the channel still ends.
  EXPECT_EQ(handle_updater_plugin_call(updater, "plugin:resources|close", {{"rid", offer->at("rid")}}, kNoChannel),
            Json(nullptr));
  ChannelLog after_close;
  const auto refused =
      handle_updater_plugin_call(updater, "plugin:updater|download_and_install",
                                 {{"onEvent", "__CHANNEL__:43"}, {"rid", offer->at("rid")}}, after_close.sender());
  EXPECT_EQ(refused, std::unexpected(std::string("No update offer has the resource id 1")));
  // A well-formed call that fails must still end its channel, here with the end mark as the first
  // delivery, index 0.
  EXPECT_EQ(after_close.deliveries, (std::vector<std::pair<uint64_t, Json>>{{43, {{"index", 0}, {"end", true}}}}));
}

TEST(UpdaterPlugin, RefusesArgumentsItCannotUseAndNamesOutsideItsOwn) {
  UpdateServer server;
  Updater updater(server.settings());
  struct Case {
    std::string command;
    Json args;
    std::string refusal;
  };
  const std::string no_channel = "invalid args `onEvent` for command `download_and_install`: expected a channel";
  const std::string no_rid = "invalid args `rid` for command `download_and_install`: expected a resource id";
  // Each download_and_install row spoils one argument and keeps the other valid, so the refusal
  // shows which one was rejected. A channel needs digits right up to the end of the string, and a
  // rid must be a non-negative whole number, not a string.
  const std::vector<Case> cases = {
      {"plugin:updater|download_and_install", {{"rid", 1}}, no_channel},
      {"plugin:updater|download_and_install", {{"onEvent", 7}, {"rid", 1}}, no_channel},
      {"plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:"}, {"rid", 1}}, no_channel},
      {"plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7x"}, {"rid", 1}}, no_channel},
      {"plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7"}}, no_rid},
      {"plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", -1}}, no_rid},
      {"plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", "1"}}, no_rid},
      {"plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", 1.5}}, no_rid},
      {"plugin:resources|close", Json::object(), "invalid args `rid` for command `close`: expected a resource id"},
      {"plugin:updater|download", Json::object(), "Command plugin:updater|download not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // With kNoChannel, even the rows with a valid channel 7 must send nothing: bad arguments bring
    // no end mark, unlike an unknown id.
    EXPECT_EQ(handle_updater_plugin_call(updater, c.command, c.args, kNoChannel), std::unexpected(c.refusal));
  }
  // All the refusals have to come before any request reaches the server.
  EXPECT_EQ(server.http().request_count(), 0u);
  // The close command counts as the updater's own despite its different prefix, while the prefix
  // plugin:updater alone is not enough.
  EXPECT_TRUE(desktop::updater::is_updater_plugin_command("plugin:resources|close"));
  EXPECT_FALSE(desktop::updater::is_updater_plugin_command("plugin:updater|install"));
}

}  // namespace
}  // namespace mq::testing
