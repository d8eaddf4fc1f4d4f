/*
 * Assembles the application's fixed settings once and derives the page addresses and the
 * session-bus names from constants or from the caller's text. The updater's part comes from the
 * build settings and is stored as JSON under its plugin name.
 */
#include "desktop/app/built_in_config.h"

#include "desktop/updater/build_settings.h"

#include <fmt/format.h>

namespace mq::desktop {
namespace {

BuiltInConfig make_built_in_config() {
  BuiltInConfig config;
  config.product_name = "Marrowquill";
  config.version = MARROWQUILL_VERSION;
  config.identifier = "dev.pellumbra.marrowquill";

  // Fields not set here, such as `resizable`, keep the defaults of WindowSettings.
  WindowSettings& window = config.window;
  window.label = "main";
  window.title = "Marrowquill";
  window.page = "index.html";
  window.width = 1080;
  window.height = 720;
  window.min_width = 800;
  window.min_height = 600;

  // The feed addresses and the signature key are build settings (see desktop/updater).
  const updater::UpdaterSettings updates = updater::build_updater_settings();
  config.plugin_settings = json::Json::object();
  config.plugin_settings["updater"] = {
      {"endpoints", updates.feed_urls},
      {"pubkey", updates.public_key},
  };
  return config;
}

}  // namespace

const BuiltInConfig& built_in_config() {
  // Built on the first call, even if several threads arrive together; the returned reference stays
  // valid until the program exits.
  static const BuiltInConfig config = make_built_in_config();
  return config;
}

std::string app_origin() {
  return fmt::format("{}://{}", kAppScheme, kAppHost);
}

std::string app_page_url(std::string_view page) {
  return fmt::format("{}/{}", app_origin(), page);
}

std::string single_instance_bus_name(std::string_view identifier) {
  return fmt::format("{}.SingleInstance", identifier);
}

// "dev.pellumbra.marrowquill.SingleInstance" gives "/dev/pellumbra/marrowquill/SingleInstance".
std::string single_instance_object_path(std::string_view bus_name) {
  std::string path = "/";
  for (char c : bus_name) {
    if (c == '.') {
      path += '/';
    } else if (c == '-') {
      // D-Bus allows hyphens in bus names but not in object paths.
      path += '_';
    } else {
      path += c;
    }
  }
  return path;
}

}  // namespace mq::desktop
