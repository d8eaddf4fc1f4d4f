#pragma once

// The real application for scenario tests: started on a data folder and environment of the
// test's choosing (store base addresses pointing at loopback fakes), driven through
// WebKitWebDriver, restarted on the same folder, quit with its exit status collected.
// Every wait ends on its condition; a minute only bounds a failure.

#include "support/temp_dir.h"
#include "support/waiting.h"
#include "webdriver_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mq::testing {

class SecretServiceSession;

// Polls the condition until it holds (true) or the limit has passed (false). The limit only
// bounds a failure: by default the suite's failure deadline, which follows
// MARROWQUILL_TEST_TIME_SCALE like every other wait in the tests.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = failure_deadline());

// A private Secret Service (its own session bus and an unlocked gnome-keyring-daemon in a
// scratch HOME) for the whole test program, so a token the application keeps outlives its
// restarts. A program registers it once, before its tests run:
//   ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);
class PrivateSecretServiceEnvironment : public ::testing::Environment {
 public:
  PrivateSecretServiceEnvironment();
  ~PrivateSecretServiceEnvironment() override;
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<SecretServiceSession> session_;
};

// How to find an element: a WebDriver locator strategy and its selector, with a description
// for failure messages.
struct Locator {
  std::string strategy;
  std::string selector;
};
[[nodiscard]] Locator css(std::string selector);
// An element with this tag (any tag for "*") whose visible text, blanks folded, contains `text`.
[[nodiscard]] Locator with_text(std::string_view tag, std::string_view text);
// A button whose text contains `text`, or whose aria-label is exactly `text`.
[[nodiscard]] Locator button(std::string_view text);

class AppInstance {
 public:
  struct Options {
    // The application's data folder (MARROWQUILL_DATA_DIR); created when missing.
    std::filesystem::path data_dir;
    // "NAME=value" entries the application gets over the test's own environment, such as
    // "MARROWQUILL_GITHUB_API_BASE=http://127.0.0.1:PORT".
    std::vector<std::string> environment;
  };

  // Starts the application and waits until its page has loaded and its bridge answers.
  explicit AppInstance(Options options);
  // Quits the application if it still runs; a failed test leaves a screenshot of the window.
  ~AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  [[nodiscard]] WebDriverSession& driver() { return *session_; }
  [[nodiscard]] const Options& options() const { return options_; }

  // A command through the page's bridge: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
  Json invoke(const std::string& command, const Json& args = Json::object());
  // Runs a script in the page; its return value.
  Json script(const std::string& source, const Json& args = Json::array());

  // The first element that matches, waiting for one; throws at the limit.
  std::string element(const Locator& locator);
  [[nodiscard]] bool exists(const Locator& locator);
  // Waits until no element matches; false at the limit.
  bool wait_gone(const Locator& locator);
  // Clicks the first match, retrying while it is missing, disabled or covered (a dialog still
  // moving in); throws at the limit.
  void click(const Locator& locator);
  // Replaces the field's text by typing it over the whole selection; a line break is typed
  // as the Enter key.
  void type(const Locator& locator, const std::string& text);
  // Sends keys to the element without emptying it ("\uE009s" is Ctrl+S: a modifier is held
  // until the end of the call).
  void press(const Locator& locator, const std::string& keys);
  [[nodiscard]] std::string text(const Locator& locator);
  // Waits until the element's visible text contains `text`; false at the limit.
  bool wait_for_text(const Locator& locator, const std::string& text);
  // Waits until the element's visible text is exactly `text` (a badge that reads "Synced", never
  // "Not yet synced"); false at the limit.
  bool wait_for_exact_text(const Locator& locator, const std::string& text);
  // Waits until the page's visible text contains `text`; false at the limit.
  bool wait_for_page_text(const std::string& text);
  // Waits until the focused element, as its role (else its tag) and its label (else its text),
  // begins with `focused` ("button Save", "treeitem AGENTS.md"; "body" when nothing holds the
  // focus); false at the limit.
  bool wait_for_focus(const std::string& focused);

  // Saves the window's view as "<name>-<theme>.png" ("window-road-1-welcome-dark.png") in the
  // build folder once the page's animations have come to rest; its path. A shot with no
  // overlay open is checked for anything left blurred (see WebDriverSession::ShotCheck).
  std::filesystem::path screenshot(const std::string& name);
  // The theme the page shows: "light" or "dark" (its root element's data-theme).
  [[nodiscard]] std::string theme();
  // Once an overlay (the wizard, the drawer, a dialog) has closed: nothing is open over the
  // page and no element of it keeps a filter or a backdrop filter. `closed` names the overlay
  // in the failure.
  void expect_nothing_blurred(const std::string& closed);
  // Opens a view through the navigation drawer, as a user of the default layout does, and
  // checks that the drawer left nothing blurred.
  void open_view_from_drawer(const std::string& label);
  // Presses keys on the application's window through the X server, as the keyboard would
  // (X key names joined by "+": "Shift_L+Tab"); throws when they cannot be pressed.
  void press_keys_in_window(const std::string& combination);

  // Asks the application to quit and waits for it to end; its exit status (-1 when it did
  // not end within the limit).
  int quit();
  // Quits, then starts again on the same data folder and environment; the exit status of the
  // run that ended.
  int restart();
  // The exit status once the application has ended.
  [[nodiscard]] std::optional<int> exit_status() const;

 private:
  void start();
  std::filesystem::path exit_file() const;
  std::filesystem::path save_shot(const std::string& name, WebDriverSession::ShotCheck check);
  // Waits until the first match's visible text contains `text`, or is it when `whole`.
  bool wait_for_rendered(const Locator& locator, const std::string& text, bool whole);

  Options options_;
  TempDir scratch_;
  std::unique_ptr<WebDriverSession> session_;
};

}  // namespace mq::testing
