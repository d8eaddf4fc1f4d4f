#include "desktop/bridge/bridge_router.h"

#include "desktop/app/built_in_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mq::desktop {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

struct ForwardedCommand {
  std::string name;
  json::Json args;
};

// A router whose command layer records each call and answers it with its name.
class BridgeRouterTest : public ::testing::Test {
 protected:
  BridgeRouterTest()
      : listeners_(std::make_shared<EventListeners>()),
        router_(
            listeners_,
            [this](std::string name, json::Json args, AnswerFn answer) {
              forwarded_.push_back({name, args});
              answer(BridgeAnswer::success(name));
            },
            app_origin(), kKey) {}

  BridgeAnswer post(const json::Json& message, BridgeCaller caller) {
    std::optional<BridgeAnswer> answer;
    int answers = 0;
    router_.handle(message.dump(), caller, [&](BridgeAnswer a) {
      answer = std::move(a);
      ++answers;
    });
    EXPECT_EQ(answers, 1) << "every message is answered exactly once";
    return answer.value_or(BridgeAnswer::failure("no answer"));
  }
  BridgeAnswer send(const std::string& command, const json::Json& args = json::Json::object()) {
    return post({{"key", kKey}, {"cmd", command}, {"args", args}}, main_frame());
  }
  static BridgeCaller main_frame() { return {"main", app_origin()}; }

  std::shared_ptr<EventListeners> listeners_;
  std::vector<ForwardedCommand> forwarded_;
  BridgeRouter router_;
};

TEST_F(BridgeRouterTest, ProgramCommandsGoToTheCommandLayerUncheckedAndUnchanged) {
  const auto answer = send("list_projects", {{"limit", 3}, {"extra", "kept"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "list_projects");
  ASSERT_EQ(forwarded_.size(), 1u);
  EXPECT_EQ(forwarded_[0].args, (json::Json{{"limit", 3}, {"extra", "kept"}}));
  EXPECT_EQ(send("no_such_command").value, "no_such_command") << "the command layer refuses unknown names itself";
  EXPECT_EQ(answer.envelope(), (json::Json{{"ok", true}, {"value", "list_projects"}}));
}

TEST_F(BridgeRouterTest, MessagesWithoutTheKeyOrFromAnotherOriginAreRefusedAndRunNothing) {
  const json::Json good = {{"key", kKey}, {"cmd", "get_app_info"}, {"args", json::Json::object()}};
  json::Json wrong_key = good;
  wrong_key["key"] = "guess";
  json::Json no_key = good;
  no_key.erase("key");
  const struct {
    const char* name;
    json::Json message;
    BridgeCaller caller;
  } cases[] = {
      {"wrong key", wrong_key, main_frame()},
      {"no key", no_key, main_frame()},
      {"page of another origin", good, {"main", "https://example.com"}},
      {"blank page", good, {"main", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = post(c.message, c.caller);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.is_string());
  }
  EXPECT_EQ(post(wrong_key, main_frame()).value, std::string(kBridgeRefusal));
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(BridgeRouterTest, MalformedMessagesAreRefusedWithAText) {
  for (const char* text : {"", "[]", "{\"key\":1,\"cmd\":\"x\"}", "{\"key\":\"k\"}", "{\"a\":1,\"a\":2}", "nul"}) {
    SCOPED_TRACE(text);
    int answers = 0;
    router_.handle(text, main_frame(), [&](BridgeAnswer answer) {
      ++answers;
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.value.is_string());
    });
    EXPECT_EQ(answers, 1);
  }
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(BridgeRouterTest, PluginCommandsOutsideTheGrantAreRefusedByTheirName) {
  const auto answer = send("plugin:window|set_title", {{"value", "x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(answer.envelope(),
            (json::Json{{"ok", false}, {"error", "Command plugin:window|set_title not allowed by ACL"}}));
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(BridgeRouterTest, ListenDeliversEachEmissionToItsCallbackUntilUnlisten) {
  const auto first =
      send("plugin:event|listen", {{"event", "context-changed"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_TRUE(first.ok);
  const auto second = send("plugin:event|listen", {{"event", "context-changed"}, {"handler", 9}});
  ASSERT_TRUE(second.ok);
  ASSERT_NE(first.value, second.value);

  const auto script = listeners_->delivery_script("context-changed", "null");
  ASSERT_TRUE(script.has_value());
  EXPECT_NE(script->find("[7," + first.value.dump() + "]"), std::string::npos) << *script;
  EXPECT_NE(script->find("[9," + second.value.dump() + "]"), std::string::npos) << *script;
  EXPECT_FALSE(listeners_->delivery_script("canonical-sync-event", "{}").has_value());
  EXPECT_TRUE(listeners_->has_listener("context-changed"));
  EXPECT_FALSE(listeners_->has_listener("canonical-sync-event"));

  EXPECT_TRUE(send("plugin:event|unlisten", {{"event", "context-changed"}, {"eventId", first.value}}).ok);
  const auto after = listeners_->delivery_script("context-changed", "null");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->find("[7,"), std::string::npos);
  listeners_->clear();
  EXPECT_FALSE(listeners_->delivery_script("context-changed", "null").has_value());
  EXPECT_FALSE(listeners_->has_listener("context-changed")) << "a new document listens to nothing yet";
}

TEST_F(BridgeRouterTest, ListenRefusesBadNamesAndCallbacks) {
  const struct {
    const char* name;
    json::Json args;
  } cases[] = {
      {"no event", {{"handler", 1}}},
      {"event with a blank", {{"event", "context changed"}, {"handler", 1}}},
      {"negative handler", {{"event", "x"}, {"handler", -1}}},
      {"text handler", {{"event", "x"}, {"handler", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = send("plugin:event|listen", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.is_string());
  }
  EXPECT_TRUE(send("plugin:resources|close", {{"rid", 3}}).ok);
  EXPECT_FALSE(send("plugin:resources|close", json::Json::object()).ok);
  EXPECT_EQ(send("plugin:window|inner_size").value, "Command plugin:window|inner_size not found");
}

TEST(BridgeRouterUpdaterTest, TheUpdatersCallsAndResourceClosingGoToTheUpdaterUnchanged) {
  std::vector<ForwardedCommand> to_updater;
  const BridgeRouter router(
      std::make_shared<EventListeners>(),
      [](std::string, json::Json, AnswerFn answer) { answer(BridgeAnswer::failure("not for the command layer")); },
      app_origin(), kKey,
      [&](std::string name, json::Json args, AnswerFn answer) {
        to_updater.push_back({name, args});
        answer(BridgeAnswer::success(nullptr));
      });
  const auto send = [&](const std::string& command, const json::Json& args) {
    std::optional<BridgeAnswer> answer;
    router.handle(json::Json{{"key", kKey}, {"cmd", command}, {"args", args}}.dump(), {"main", app_origin()},
                  [&](BridgeAnswer a) { answer = std::move(a); });
    return answer.value_or(BridgeAnswer::failure("no answer"));
  };
  const json::Json install_args = {{"onEvent", "__CHANNEL__:5"}, {"rid", 1}};
  EXPECT_TRUE(send("plugin:updater|check", json::Json::object()).ok);
  EXPECT_TRUE(send("plugin:updater|download_and_install", install_args).ok);
  EXPECT_TRUE(send("plugin:resources|close", {{"rid", 1}}).ok);
  // Granted, but the page's update flow never sends it and nothing serves it.
  EXPECT_EQ(send("plugin:updater|install", json::Json::object()).value, "Command plugin:updater|install not found");
  ASSERT_EQ(to_updater.size(), 3u);
  EXPECT_EQ(to_updater[0].name, "plugin:updater|check");
  EXPECT_EQ(to_updater[1].name, "plugin:updater|download_and_install");
  EXPECT_EQ(to_updater[1].args, install_args);
  EXPECT_EQ(to_updater[2].name, "plugin:resources|close");
}

TEST(EventListenersTest, TheTableIsBoundedAndPayloadsAreWrittenOnceAsJson) {
  EventListeners listeners;
  for (std::size_t i = 0; i < EventListeners::kMaxListeners; ++i) ASSERT_TRUE(listeners.listen("e", i).has_value());
  EXPECT_FALSE(listeners.listen("e", 1).has_value());
  listeners.clear();
  ASSERT_TRUE(listeners.listen("e", 1).has_value());
  const auto script = listeners.delivery_script("e", R"({"text":"</script>\u2028"})");
  ASSERT_TRUE(script.has_value());
  EXPECT_NE(script->find(R"({"text":"</script>\u2028"})"), std::string::npos);
  EXPECT_EQ(json_text(json::Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(OriginTest, TheOriginIsSchemeAndAuthority) {
  EXPECT_EQ(origin_of("marrowquill://localhost/index.html?x#y"), "marrowquill://localhost");
  EXPECT_EQ(origin_of("marrowquill://localhost"), "marrowquill://localhost");
  EXPECT_EQ(origin_of("https://example.com:8443/a"), "https://example.com:8443");
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(origin_of("data:text/html,<p>x</p>"), "");
  EXPECT_EQ(origin_of(""), "");
}

}  // namespace
}  // namespace mq::desktop
