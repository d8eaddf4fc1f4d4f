#include "desktop/bridge/page_permissions.h"

#include "desktop/app/built_in_config.h"

#include <gtest/gtest.h>

namespace mq::desktop {
namespace {

TEST(PagePermissionsTest, TheGrantAllowsReadingAndEventsButNoWindowChanges) {
  const std::string own = app_origin();
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:resources|close", true},
      {"plugin:window|inner_size", true},
      {"plugin:window|is_visible", true},
      {"plugin:webview|webview_size", true},
      {"plugin:dialog|message", true},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:path|resolve_directory", true},
      {"plugin:window|set_title", false},
      {"plugin:window|show", false},
      {"plugin:window|hide", false},
      {"plugin:window|close", false},
      {"plugin:window|set_focus", false},
      {"plugin:webview|set_webview_size", false},
      {"plugin:app|app_hide", false},
      {"plugin:app|app_show", false},
      {"plugin:process|exit", false},
      {"plugin:shell|open", false},
      {"plugin:event|listen|extra", false},
      {"plugin:Event|listen", false},
      {"plugin:event", false},
      {"plugin:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin_command_allowed(c.name, "main", own, own), c.allowed);
  }
}

TEST(PagePermissionsTest, OnlyTheApplicationsOwnPagesInALabelledWindowAreGranted) {
  const std::string own = app_origin();
  EXPECT_TRUE(plugin_command_allowed("plugin:event|listen", "main", own, own));
  EXPECT_TRUE(plugin_command_allowed("plugin:event|listen", "other", own, own)) << "the grant's \"*\" window pattern";
  EXPECT_FALSE(plugin_command_allowed("plugin:event|listen", "", own, own));
  EXPECT_FALSE(plugin_command_allowed("plugin:event|listen", "main", "https://example.com", own));
  EXPECT_FALSE(plugin_command_allowed("plugin:event|listen", "main", "", own));
}

TEST(PagePermissionsTest, NamesSplitAtTheFirstBarAndTheRefusalQuotesTheNameAsSent) {
  PluginCall call;
  ASSERT_TRUE(split_plugin_command("plugin:window|inner_size|x", call));
  EXPECT_EQ(call.plugin, "window");
  EXPECT_EQ(call.command, "inner_size|x");
  EXPECT_FALSE(split_plugin_command("list_projects", call));
  EXPECT_FALSE(is_plugin_command("list_projects"));
  EXPECT_EQ(acl_refusal("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
}

}  // namespace
}  // namespace mq::desktop
