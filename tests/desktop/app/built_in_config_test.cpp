#include "desktop/app/built_in_config.h"

#include "desktop/updater/build_settings.h"

#include <gtest/gtest.h>

namespace mq::desktop {
namespace {

TEST(BuiltInConfigTest, IdentityAndTheOneWindow) {
  const auto& config = built_in_config();
  EXPECT_EQ(config.product_name, "Marrowquill");
  EXPECT_EQ(config.version, "0.1.17");
  EXPECT_EQ(config.identifier, "dev.pellumbra.marrowquill");

  const WindowSettings& window = config.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Marrowquill");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.width, 1080);
  EXPECT_EQ(window.height, 720);
  EXPECT_EQ(window.min_width, 800);
  EXPECT_EQ(window.min_height, 600);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_TRUE(window.decorations && window.visible && window.focused && window.file_drop_enabled);
  EXPECT_FALSE(window.skip_task_bar);
}

TEST(BuiltInConfigTest, TheUpdaterGetsTwoHttpsFeedsInOrderAndAKey) {
  const auto& plugins = built_in_config().plugin_settings;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_TRUE(updater.contains("endpoints"));
  ASSERT_TRUE(updater.contains("pubkey"));
  EXPECT_TRUE(updater.at("pubkey").is_string());
  const auto& endpoints = updater.at("endpoints");
  ASSERT_EQ(endpoints.size(), 2u);
  const std::string primary = endpoints.at(0).get<std::string>();
  const std::string fallback = endpoints.at(1).get<std::string>();
  // A build given no feed addresses (the default) has updates off; one given them names the
  // primary feed on the web site and the fallback in object storage.
  if (!primary.empty()) {
    EXPECT_TRUE(primary.starts_with("https://")) << primary;
    EXPECT_TRUE(primary.ends_with("/marrowquill/updater/stable/latest")) << primary;
  }
  if (!fallback.empty()) {
    EXPECT_TRUE(fallback.starts_with("https://")) << fallback;
    EXPECT_TRUE(fallback.ends_with("/marrowquill/updater/stable/latest.json")) << fallback;
  }
  const auto settings = mq::desktop::updater::build_updater_settings();
  EXPECT_EQ(endpoints, json::Json(settings.feed_urls));
  EXPECT_EQ(updater.at("pubkey"), settings.public_key);
}

TEST(BuiltInConfigTest, TheOriginAndTheSingleInstanceNames) {
  EXPECT_EQ(app_origin(), "marrowquill://localhost");
  EXPECT_EQ(app_page_url("index.html"), "marrowquill://localhost/index.html");
  const std::string name = single_instance_bus_name("dev.pellumbra.marrowquill");
  EXPECT_EQ(name, "dev.pellumbra.marrowquill.SingleInstance");
  EXPECT_EQ(single_instance_object_path(name), "/dev/pellumbra/marrowquill/SingleInstance");
  EXPECT_EQ(single_instance_object_path("my-app.Single"), "/my_app/Single");
}

}  // namespace
}  // namespace mq::desktop
