#include "app_instance.h"

#include "page_scripts.h"
#include "session_bus.h"
#include "support/secret_service_session.h"
#include "x11_windows.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace mq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppPageUrl = "marrowquill://localhost/index.html";
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Calls a command through the page's bridge and reports how it ended.
constexpr const char* kInvokeScript = R"js(
  const done = arguments[arguments.length - 1];
  window.__MARROWQUILL_BRIDGE__.invoke(arguments[0], arguments[1])
    .then((value) => done({ ok: true, value: value }), (error) => done({ ok: false, error: error }));
)js";

// Sends a command without waiting for its answer (quitting never answers).
constexpr const char* kSendScript = "window.__MARROWQUILL_BRIDGE__.invoke(arguments[0], arguments[1]); return true;";

// The page has loaded, the bridge is there and the loading screen has made way for the app.
constexpr const char* kReadyScript = R"js(
  const root = document.querySelector('#root');
  return typeof window.__MARROWQUILL_BRIDGE__ === 'object' && root !== null && root.childElementCount > 0
    && document.querySelector('.mq-loading') === null;
)js";

// Records the failure (so the window is kept in a screenshot) and leaves the test.
[[noreturn]] void fail_now(const std::string& message) {
  ADD_FAILURE() << message;
  throw std::runtime_error(message);
}

// An XPath string literal holding `text`, also when it holds quotes.
std::string xpath_literal(std::string_view text) {
  if (text.find('\'') == std::string_view::npos) return fmt::format("'{}'", text);
  if (text.find('"') == std::string_view::npos) return fmt::format("\"{}\"", text);
  std::string parts = "concat(";
  std::size_t start = 0;
  for (std::size_t quote = text.find('\''); quote != std::string_view::npos; quote = text.find('\'', start)) {
    parts += fmt::format("'{}', \"'\", ", text.substr(start, quote - start));
    start = quote + 1;
  }
  return parts + fmt::format("'{}')", text.substr(start));
}

std::string describe(const Locator& locator) {
  return locator.strategy + " " + locator.selector;
}

Json element_argument(const std::string& element) {
  return Json{{kElementKey, element}};
}

// The element's rendered text. WebDriver's own text command gives nothing for some elements
// that show text (a heading cut with an ellipsis), so the page is asked.
std::string rendered_text(WebDriverSession& session, const std::string& element) {
  const Json text = session.execute("return arguments[0].innerText", Json::array({element_argument(element)}));
  return text.is_string() ? text.get<std::string>() : std::string();
}

// The elements matching a locator. WebKit's driver can answer a look-up with "stale element
// reference" while the page re-renders the nodes it is walking; the look-up is asked again
// then, and only a lasting failure is reported.
std::vector<std::string> find_matches(WebDriverSession& session, const Locator& locator) {
  constexpr int kLookUpAttempts = 50;
  for (int attempt = 1;; ++attempt) {
    try {
      return session.find_elements(locator.strategy, locator.selector);
    } catch (const std::exception& failure) {
      if (attempt == kLookUpAttempts ||
          std::string_view(failure.what()).find("stale element") == std::string_view::npos)
        throw;
    }
  }
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

PrivateSecretServiceEnvironment::PrivateSecretServiceEnvironment() = default;
PrivateSecretServiceEnvironment::~PrivateSecretServiceEnvironment() = default;

void PrivateSecretServiceEnvironment::SetUp() {
  session_ = std::make_unique<SecretServiceSession>();
}

void PrivateSecretServiceEnvironment::TearDown() {
  session_.reset();
}

Locator css(std::string selector) {
  return {"css selector", std::move(selector)};
}

Locator with_text(std::string_view tag, std::string_view text) {
  return {"xpath", fmt::format("//{}[contains(normalize-space(.), {})]", tag, xpath_literal(text))};
}

Locator button(std::string_view text) {
  const std::string literal = xpath_literal(text);
  return {"xpath", fmt::format("//button[contains(normalize-space(.), {0}) or @aria-label={0}]", literal)};
}

AppInstance::AppInstance(Options options) : options_(std::move(options)) {
  fs::create_directories(options_.data_dir);
  start();
}

AppInstance::~AppInstance() {
  if (!session_) return;
  try {
    if (::testing::Test::HasFailure()) {
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      save_shot(fmt::format("failed-{}", test != nullptr ? test->name() : "window"),
                WebDriverSession::ShotCheck::kNone);
    }
    if (!exit_status()) quit();
  } catch (...) {
    // The application is gone already; the session's end below stops what is left.
  }
  session_.reset();
}

void AppInstance::start() {
  // A start while an earlier one still holds the name would hand over to it and end.
  if (!wait_for_single_instance_name_free()) fail_now("an earlier start still holds the single-instance name");
  fs::remove(exit_file());
  std::vector<std::string> environment = {"MARROWQUILL_DATA_DIR=" + options_.data_dir.string(),
                                          "ASAN_OPTIONS=detect_leaks=0"};
  environment.insert(environment.end(), options_.environment.begin(), options_.environment.end());
  session_ = std::make_unique<WebDriverSession>(environment, exit_file());
  session_->open_page(kAppPageUrl);
  if (!wait_until([&] { return session_->execute(kReadyScript) == true; })) {
    fail_now("the application's page did not finish loading");
  }
}

fs::path AppInstance::exit_file() const {
  return scratch_.path() / "exit-status";
}

Json AppInstance::invoke(const std::string& command, const Json& args) {
  return session_->execute_async(kInvokeScript, Json::array({command, args}));
}

Json AppInstance::script(const std::string& source, const Json& args) {
  return session_->execute(source, args);
}

std::string AppInstance::element(const Locator& locator) {
  std::string found;
  const bool appeared = wait_until([&] {
    const auto elements = find_matches(*session_, locator);
    if (elements.empty()) return false;
    found = elements.front();
    return true;
  });
  if (!appeared) fail_now("no element matches " + describe(locator));
  return found;
}

bool AppInstance::exists(const Locator& locator) {
  return !find_matches(*session_, locator).empty();
}

bool AppInstance::wait_gone(const Locator& locator) {
  return wait_until([&] { return !exists(locator); });
}

void AppInstance::click(const Locator& locator) {
  // Where the target was at the previous look: a click goes out only once two looks in a row
  // find it at rest in the same place.
  Json last_box;
  const bool clicked = wait_until([&] {
    const auto elements = find_matches(*session_, locator);
    if (elements.empty()) return false;
    try {
      // A dialog still zooming in moves its buttons between the look at the element and the
      // click, which then lands beside it and is lost: clicks wait for the page to come to rest.
      if (session_->execute(kPageAtRestScript) != true) return false;
      const Json box = session_->execute(kClickTargetScript, Json::array({element_argument(elements.front())}));
      if (!box.is_array()) return false;
      if (box != last_box) {
        last_box = box;
        return false;
      }
      session_->click(elements.front());
      return true;
    } catch (const std::exception&) {
      // Replaced by a new render between the look-up and the click; looked up again.
      return false;
    }
  });
  if (!clicked) fail_now("could not click " + describe(locator));
}

void AppInstance::type(const Locator& locator, const std::string& text) {
  const std::string field = element(locator);
  // Select everything, then type over it, as a user would: the page hears every key. A held
  // modifier is let go at the end of a call (the Null key does not let it go here).
  session_->send_keys(field, "\uE009a");
  std::string keys = "\uE003";
  // A line break is the Enter key; WebDriver would drop the bare character.
  for (const char c : text) keys += c == '\n' ? std::string("\uE007") : std::string(1, c);
  session_->send_keys(field, keys);
}

void AppInstance::press(const Locator& locator, const std::string& keys) {
  session_->send_keys(element(locator), keys);
}

std::string AppInstance::text(const Locator& locator) {
  return rendered_text(*session_, element(locator));
}

bool AppInstance::wait_for_rendered(const Locator& locator, const std::string& text, bool whole) {
  std::string seen = "<no element>";
  const bool shown = wait_until([&] {
    try {
      const auto elements = find_matches(*session_, locator);
      if (elements.empty()) return false;
      seen = rendered_text(*session_, elements.front());
      return whole ? seen == text : seen.find(text) != std::string::npos;
    } catch (const std::exception& failure) {
      seen = failure.what();
      return false;
    }
  });
  if (!shown)
    std::fprintf(stderr, "waited for \"%s\"%s in %s; last seen: %s\n", text.c_str(), whole ? " (the whole text)" : "",
                 describe(locator).c_str(), seen.c_str());
  return shown;
}

bool AppInstance::wait_for_text(const Locator& locator, const std::string& text) {
  return wait_for_rendered(locator, text, false);
}

bool AppInstance::wait_for_exact_text(const Locator& locator, const std::string& text) {
  return wait_for_rendered(locator, text, true);
}

bool AppInstance::wait_for_page_text(const std::string& text) {
  return wait_until([&] {
    return session_->execute("return document.body.innerText.includes(arguments[0])", Json::array({text})) == true;
  });
}

bool AppInstance::wait_for_focus(const std::string& focused) {
  std::string seen;
  const bool found = wait_until([&] {
    const Json described = session_->execute(kFocusedTextScript);
    seen = described.is_string() ? described.get<std::string>() : described.dump();
    return seen.starts_with(focused);
  });
  if (!found) std::fprintf(stderr, "waited for the focus on \"%s\"; it is on %s\n", focused.c_str(), seen.c_str());
  return found;
}

fs::path AppInstance::screenshot(const std::string& name) {
  // The page's theme goes into the name, so the pictures of a run say which theme each shows.
  const std::string shown = theme();
  return save_shot(shown.empty() ? name : name + "-" + shown, WebDriverSession::ShotCheck::kUnblurred);
}

std::string AppInstance::theme() {
  const Json theme = session_->execute("return document.documentElement.dataset.theme ?? ''");
  return theme.is_string() ? theme.get<std::string>() : theme.dump();
}

fs::path AppInstance::save_shot(const std::string& name, WebDriverSession::ShotCheck check) {
  // A dialog still fading or zooming in would be caught half drawn (or not at all); endless
  // animations, such as spinners, never settle and are not waited for.
  (void)wait_until([&] { return session_->execute(kPageAtRestScript) == true; });
  const fs::path file = fs::path(MARROWQUILL_SCREENSHOT_DIR) / (name + ".png");
  session_->save_screenshot(file, check);
  return file;
}

void AppInstance::expect_nothing_blurred(const std::string& closed) {
  // A closing modal leaves in steps: its panel is removed at the end of its own motion, its
  // full-window wrapper is hidden only in a later render, and its mask ends a fade of its own. So
  // the page is looked at once all of them have come to rest; one that stays open still fails, at
  // the deadline.
  (void)wait_until([&] { return session_->execute(kPageAtRestScript) == true && !session_->overlay_open(); });
  EXPECT_FALSE(session_->overlay_open()) << "after " << closed << " closed, an overlay is still open";
  const auto filtered = session_->filtered_elements();
  EXPECT_TRUE(filtered.empty()) << "after " << closed << " closed, filters are left on "
                                << ::testing::PrintToString(filtered);
}

void AppInstance::open_view_from_drawer(const std::string& label) {
  click(button("Toggle navigation menu"));
  click(css("aside[aria-label='Navigation Drawer'] button[aria-label='" + label + "']"));
  if (!wait_gone(css(".mq-drawer-mask"))) fail_now("the navigation drawer stays open after choosing " + label);
  expect_nothing_blurred("the navigation drawer");
}

void AppInstance::press_keys_in_window(const std::string& combination) {
  X11Windows x11;
  std::optional<XWindowId> window;
  if (!wait_until([&] { return (window = x11.find("Marrowquill")).has_value() && x11.is_mapped(*window); })) {
    fail_now("no window of the application is shown");
  }
  if (!x11.press_keys(*window, combination)) fail_now("the X server cannot press " + combination);
}

int AppInstance::quit() {
  try {
    session_->execute(kSendScript, Json::array({"quit_app", Json::object()}));
  } catch (const std::exception&) {
    // The driver may lose the application before the script's own return reaches it.
  }
  const bool ended = wait_until([&] { return exit_status().has_value(); });
  session_.reset();
  return ended ? *exit_status() : -1;
}

int AppInstance::restart() {
  const int status = quit();
  start();
  return status;
}

std::optional<int> AppInstance::exit_status() const {
  std::ifstream in(exit_file());
  int status = -1;
  if (in >> status) return status;
  return std::nullopt;
}

}  // namespace mq::testing
