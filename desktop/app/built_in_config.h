#pragma once

#include "core/model/json_reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace mq::desktop {

namespace json = model::json;

// The one window of the application, as the shell creates it.
struct WindowSettings {
  std::string label;
  std::string title;
  // The page the window opens, relative to the application's origin.
  std::string page;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool skip_task_bar = false;
  bool file_drop_enabled = true;
};

// Fixed at build time; nothing of it is read from a file or can be changed at run time.
struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings window;
  // Keyed by plugin name: {"updater": {"endpoints": [primary, fallback], "pubkey": text}}.
  json::Json plugin_settings;
};

[[nodiscard]] const BuiltInConfig& built_in_config();

// The custom scheme the page is served on, and the origin it makes ("marrowquill://localhost").
inline constexpr std::string_view kAppScheme = "marrowquill";
inline constexpr std::string_view kAppHost = "localhost";
[[nodiscard]] std::string app_origin();
// The address of a page of the application ("index.html" -> "marrowquill://localhost/index.html").
[[nodiscard]] std::string app_page_url(std::string_view page);

// The session-bus name the running instance owns ("<identifier>.SingleInstance") and its
// object path: a slash, then the name with dots as slashes and hyphens as underscores.
[[nodiscard]] std::string single_instance_bus_name(std::string_view identifier);
[[nodiscard]] std::string single_instance_object_path(std::string_view bus_name);
inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

}  // namespace mq::desktop
