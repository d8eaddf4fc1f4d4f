#pragma once

#include "core/model/json_reader.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace mq::testing {

using Json = model::json::Json;

// The application in its --automation mode, a WebKitWebDriver process of its own (on a loopback
// port it chose) pointed at it, and one session driving it. The application is started through a
// small wrapper that writes its exit status to a file, so a test can see how it ended.
class WebDriverSession {
 public:
  // `environment` entries are "NAME=value", added to this process's environment for the
  // application and the driver.
  WebDriverSession(const std::vector<std::string>& environment, const std::filesystem::path& exit_status_file);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  void open_page(const std::string& url);
  // How long a navigation may take before the driver gives up on it.
  void set_page_load_timeout(std::chrono::milliseconds timeout);
  [[nodiscard]] std::string title();
  // {"x", "y", "width", "height"} of the window.
  [[nodiscard]] Json window_rect();
  // Runs a script in the page; its return value.
  Json execute(const std::string& script, const Json& args = Json::array());
  // Runs a script whose last argument is the callback that ends it; the value it was given.
  Json execute_async(const std::string& script, const Json& args = Json::array());
  // What a screenshot is checked for: a shot taken while no overlay is open (wizard, drawer,
  // dialog) shows nothing left blurred: no element of the page keeps a filter, and the picture
  // has the hard edges of sharp text. A test's failure is recorded for what is found.
  enum class ShotCheck { kUnblurred, kNone };
  // The view as a PNG file.
  void save_screenshot(const std::filesystem::path& file, ShotCheck check = ShotCheck::kUnblurred);
  // Whether the wizard, the drawer or a dialog is open over the page now.
  [[nodiscard]] bool overlay_open();
  // The elements of the page that keep a filter or a backdrop filter, each with its values.
  [[nodiscard]] std::vector<std::string> filtered_elements();
  // Ends the session. The application goes on running until the session is dropped, which
  // stops it if it still runs.
  void end();

  // Elements by a locator strategy ("css selector", "xpath"): the ids of those in the page now.
  [[nodiscard]] std::vector<std::string> find_elements(const std::string& strategy, const std::string& selector);
  // Clicks the element as a pointer would (scrolled into view first; refused when covered).
  void click(const std::string& element);
  // Types into the element as a keyboard would; WebDriver's key codes (U+E000...) for special keys.
  void send_keys(const std::string& element, const std::string& text);
  void clear(const std::string& element);
  [[nodiscard]] std::string element_text(const std::string& element);

 private:
  Json command(const std::string& method, const std::string& path, const Json& body = Json::object());

  class InspectorPort;
  class OwnProcess;

  std::unique_ptr<InspectorPort> inspector_;
  std::unique_ptr<OwnProcess> app_;
  std::unique_ptr<OwnProcess> driver_;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
};

}  // namespace mq::testing
